#pragma once
// PVSnap's settings window. Its controls are the program's live settings: the
// capture and the result handling read them when they need a value.
#include <string>

#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/TrackBar.h"

class TFormSettings : public TForm {
 public:
  TFormSettings();

  TStatusBar StatusBar1{*this};
  TGroupBox GroupBox1{*this, {.bounds = {0, 0, 477, 137}, .caption = "Изображение"}};
  TRadioButton RadioButtonPNG{
      GroupBox1, {.bounds = {12, 44, 60, 17}, .caption = "PNG", .hint = "Формат изображения"}};
  TRadioButton RadioButtonJPG{
      GroupBox1, {.bounds = {12, 20, 60, 17}, .caption = "JPG", .hint = "Формат изображения"}};
  TLabel Label1{GroupBox1, {.bounds = {84, 22, 60, 15}, .caption = "Качество"}};
  TGroupBox GroupBox2{*this, {.bounds = {0, 137, 477, 110}, .caption = "Параметры прокси"}};
  TCheckBox CheckBoxSaveToDir{GroupBox1,
                              {.bounds = {12, 72, 160, 17},
                               .caption = "Сохранять в папку",
                               .hint = "Режим сохарние снимков в отдельную папку "}};
  TButton SpeedButton1{
      GroupBox1,
      {.bounds = {442, 69, 23, 23}, .hint = "Нажмите для выбора папки", .takesFocus = false}};
  TCheckBox CheckBoxUseProxy{
      GroupBox2,
      {.bounds = {12, 20, 200, 17},
       .caption = "Использовать прокси",
       .hint = "Включить использовать  Прокси-сервера для  подключения к Интернет"}};
  TLabel Label2{GroupBox2, {.bounds = {12, 50, 62, 15}, .caption = "IP адрес"}};
  TLabel Label3{GroupBox2, {.bounds = {316, 50, 40, 15}, .caption = "Порт"}};
  TLabel Label4{GroupBox2, {.bounds = {12, 78, 62, 15}, .caption = "Логин"}};
  TLabel Label5{GroupBox2, {.bounds = {316, 78, 44, 15}, .caption = "Пароль"}};
  TTrackBar RzTrackBar{GroupBox1, {.bounds = {148, 12, 318, 44}, .position = 30}};
  TPanel Panel1{*this,
                {.bounds = {0, 247, 477, 41},
                 .bevelInner = TBevelCut::Raised,
                 .bevelOuter = TBevelCut::Lowered}};
  TButton BitBtnSave{
      Panel1, {.bounds = {260, 8, 100, 25}, .caption = "&Сохранить", .kind = TBitBtnKind::Yes}};
  TButton BitBtnCancel{
      Panel1, {.bounds = {368, 8, 100, 25}, .caption = "Отменить", .kind = TBitBtnKind::Cancel}};
  TSelectFolderDialog RzSelectFolderDialog{.Title = "Укажите папку для сохранения файлов снимков"};
  TEdit RzEditProxyIP{GroupBox2, {.bounds = {80, 47, 220, 21}, .hint = "IP-адрес Прокси-сервера"}};
  TEdit RzEditProxyLogin{
      GroupBox2, {.bounds = {80, 75, 220, 21}, .hint = "Имя пользователя для Прокси-сервера"}};
  TEdit RzEditProxyPort{GroupBox2, {.bounds = {366, 47, 60, 21}, .hint = "Порт Прокси-сервера"}};
  TEdit RzEditProxyPassword{
      GroupBox2,
      {.bounds = {366, 75, 100, 21}, .hint = "Пароль для Прокси-сервера", .password = true}};
  TEdit RzEditDirectory{GroupBox1,
                        {.bounds = {176, 70, 260, 21},
                         .hint = "Папка для сохранения файлов снимков",
                         .readOnly = true,
                         .color = clInfoBk}};
  TCheckBox CheckBoxOpenBrowser{GroupBox1,
                                {.bounds = {12, 104, 160, 17}, .caption = "Открывать в браузере"}};
  TEdit RzEditBrowserPathName{
      GroupBox1,
      {.bounds = {176, 102, 260, 21},
       .hint = "Укажите браузер, если пусто, то будет использоваться браузе по умолчанию"}};
  TButton SpeedButtonBrowserPathName{
      GroupBox1,
      {.bounds = {442, 101, 23, 23}, .hint = "Нажмите для выбора браузера", .takesFocus = false}};
  TOpenDialog RzOpenDialog;

  void FormCreate() override;
  void UpdateProxyControls();
  void SetPictureType(int AType);

 private:
  void BitBtnSaveClick();
  void RadioButtonJPGClick();
  void RadioButtonPNGClick();
  void CheckBoxUseProxyClick();
  void CheckBoxSaveToDirClick();
  void SpeedButton1Click();
  void SpeedButtonBrowserPathNameClick();
  void RzTrackBarDrawTick(TTrackBar& TrackBar, HDC Canvas, const POINT& Location, int Index);
  void ArrangeControls();

  std::string FIniFileName;
  FontHandle tickFont_;
  IconHandle folderGlyph_;
  IconHandle browserGlyph_;
};

extern TFormSettings* FormSettings;
