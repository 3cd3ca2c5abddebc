/*
 * Declares a form that keeps the proxy values in its own controls, with no separate copy in
 * fields: creation fills them from the settings file, the save button writes them out, and the
 * check box decides which of them can be edited.
 */
#pragma once
// PVPost's proxy settings window. Its controls are the live proxy settings
// that the upload start copies into the upload job.
#include <string>

#include "ui/Forms.h"

class TFormSettings : public TForm {
 public:
  TFormSettings();

  TStatusBar StatusBar1{*this};
  // Must stay declared before the controls that name it as parent, since members are built in
  // declaration order and destroyed in reverse; the same holds for Panel1 and its buttons. These
  // starting bounds are replaced as soon as the constructor arranges the window.
  TGroupBox GroupBox2{*this, {.bounds = {0, 0, 477, 110}, .caption = "Параметры прокси"}};
  TCheckBox CheckBoxUseProxy{
      GroupBox2,
      {.bounds = {12, 20, 200, 17},
       .caption = "Использовать прокси",
       .hint = "Включить использовать  Прокси-сервера для  подключения к Интернет"}};
  TLabel Label2{GroupBox2, {.bounds = {12, 50, 62, 15}, .caption = "IP адрес"}};
  TLabel Label3{GroupBox2, {.bounds = {316, 50, 40, 15}, .caption = "Порт"}};
  TLabel Label4{GroupBox2, {.bounds = {12, 78, 62, 15}, .caption = "Логин"}};
  TLabel Label5{GroupBox2, {.bounds = {316, 78, 44, 15}, .caption = "Пароль"}};
  TPanel Panel1{*this,
                {.bounds = {0, 110, 477, 41},
                 .bevelInner = TBevelCut::Raised,
                 .bevelOuter = TBevelCut::Lowered}};
  TButton BitBtnSave{
      Panel1, {.bounds = {260, 8, 100, 25}, .caption = "&Сохранить", .kind = TBitBtnKind::Yes}};
  TButton BitBtnCancel{
      Panel1, {.bounds = {368, 8, 100, 25}, .caption = "Отменить", .kind = TBitBtnKind::Cancel}};
  TEdit RzEditProxyIP{GroupBox2, {.bounds = {80, 47, 220, 21}, .hint = "IP-адрес Прокси-сервера"}};
  TEdit RzEditProxyLogin{
      GroupBox2, {.bounds = {80, 75, 220, 21}, .hint = "Имя пользователя для Прокси-сервера"}};
  TEdit RzEditProxyPort{GroupBox2, {.bounds = {366, 47, 60, 21}, .hint = "Порт Прокси-сервера"}};
  TEdit RzEditProxyPassword{
      GroupBox2,
      {.bounds = {366, 75, 100, 21}, .hint = "Пароль для Прокси-сервера", .password = true}};

  void FormCreate() override;
  // Enables the four proxy edits only while the box is checked; their text is left alone.
  void UpdateProxyControls();

 private:
  void BitBtnSaveClick();
  void CheckBoxUseProxyClick();
  void ArrangeControls();

  // Empty until FormCreate sets it; saving reopens the file by this name.
  std::string FIniFileName;
};

extern TFormSettings* FormSettings;
