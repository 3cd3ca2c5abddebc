/*
 * Holds the picture, browser, folder and proxy settings in the window's own controls. FormCreate
 * fills them from the ini file and BitBtnSaveClick writes them back to the same path, so
 * FormCreate has to run first. The capture code reads these controls directly, which means a
 * changed control counts even before it is saved. The click handlers keep dependent fields enabled
 * or disabled to match their switches.
 */
#include "Settings.h"

#include <shellapi.h>

#include <algorithm>

#include "core/TamselUtils.h"
#include "ui/DataProtection.h"
#include "ui/SettingsFile.h"

TFormSettings* FormSettings = nullptr;

namespace {

// A small icon of the shell by resource id (4: folder, 3: program window).
HICON ShellGlyph(int resourceId) {
  HICON small = nullptr;
  // A negative index asks for the icon by resource id instead of by position. The caller owns the
  // icon; it stays null if none is extracted.
  ExtractIconExW(L"shell32.dll", -resourceId, nullptr, &small, 1);
  return small;
}

}  // namespace

TFormSettings::TFormSettings()
    : TForm({.className = L"TFormSettings",
             .caption = "Настройки",
             .bounds = {401, 154, 485, 337},
             .borderStyle = TBorderStyle::SizeToolWin}) {
  BitBtnSave.OnClick = [this] { BitBtnSaveClick(); };
  RadioButtonJPG.OnClick = [this] { RadioButtonJPGClick(); };
  RadioButtonPNG.OnClick = [this] { RadioButtonPNGClick(); };
  CheckBoxUseProxy.OnClick = [this] { CheckBoxUseProxyClick(); };
  CheckBoxSaveToDir.OnClick = [this] { CheckBoxSaveToDirClick(); };
  SpeedButton1.OnClick = [this] { SpeedButton1Click(); };
  SpeedButtonBrowserPathName.OnClick = [this] { SpeedButtonBrowserPathNameClick(); };
  RzTrackBar.OnDrawTick = [this](TTrackBar& t, HDC c, const POINT& l, int i) {
    RzTrackBarDrawTick(t, c, l, i);
  };

  // Folder and program pictures of the shell for the two pickers.
  folderGlyph_.reset(ShellGlyph(4));
  browserGlyph_.reset(ShellGlyph(3));
  // BM_SETIMAGE does not hand over ownership, so the glyph members must keep both icons alive
  // while the buttons show them.
  SendMessageW(SpeedButton1.Handle(), BM_SETIMAGE, IMAGE_ICON,
               reinterpret_cast<LPARAM>(folderGlyph_.get()));
  SendMessageW(SpeedButtonBrowserPathName.Handle(), BM_SETIMAGE, IMAGE_ICON,
               reinterpret_cast<LPARAM>(browserGlyph_.get()));
  // BS_ICON makes the button draw the image; it is added to the current style so that the other
  // bits survive.
  SetWindowLongW(SpeedButton1.Handle(), GWL_STYLE,
                 GetWindowLongW(SpeedButton1.Handle(), GWL_STYLE) | BS_ICON);
  SetWindowLongW(SpeedButtonBrowserPathName.Handle(), GWL_STYLE,
                 GetWindowLongW(SpeedButtonBrowserPathName.Handle(), GWL_STYLE) | BS_ICON);

  HDC screen = GetDC(nullptr);
  // A negative height asks for character height without internal leading: 7 points at 96 dpi give
  // 7 * 96 / 72, rounded to 9, hence -9.
  int height = -MulDiv(7, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  tickFont_.reset(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH, L"Small Fonts"));

  // The direct call makes the first layout without waiting for a resize.
  OnResize = [this] { ArrangeControls(); };
  ArrangeControls();
}

// Top group across the top, proxy group in the middle, button panel and
// status bar at the bottom, as the window is sized.
void TFormSettings::ArrangeControls() {
  int width = ClientWidth();
  int statusTop = StatusBar1.Top();
  // Leaves the proxy group at least 40 high once the top group is 137: a status bar at 300 puts
  // the panel at 259, one at 200 puts it at 177 instead of 159.
  int panelTop = std::max(GroupBox1.Height() + 40, statusTop - 41);
  GroupBox1.SetBounds(0, 0, width, 137);
  GroupBox2.SetBounds(0, 137, width, panelTop - 137);
  Panel1.SetBounds(0, panelTop, width, 41);
  // Both buttons follow the right edge with gaps of 8: at width 400 Cancel starts at 292 and Save
  // at 184.
  BitBtnCancel.SetBounds(width - 108, 8, 100, 25);
  BitBtnSave.SetBounds(width - 216, 8, 100, 25);
}

void TFormSettings::FormCreate() {
  FIniFileName = SettingsFileName();
  TIniFile* ini = new TIniFile(FIniFileName);
  // Frees the ini object on every way out, an exception included.
  struct Release {
    TIniFile*& ini;
    ~Release() { FreeObject(ini); }
  } release{ini};

  // Defaults go in before the reads below, which also carry their own fallbacks for missing keys.
  if (!SettingsFileExists(FIniFileName)) WriteSettingsDefaults(*ini);
  // Only the exact text "JPG" selects JPEG; any other stored value selects PNG.
  SetPictureType(ini->ReadString("Picture", "Type", "JPG") == "JPG" ? 1 : 2);
  RzTrackBar.SetPosition(ini->ReadInteger("Picture", "Compression", 30));
  CheckBoxOpenBrowser.SetChecked(ini->ReadBool("Picture", "OpenBrowser", true));
  RzEditBrowserPathName.SetText(ini->ReadString("Picture", "BrowserName", ""));
  CheckBoxSaveToDir.SetChecked(ini->ReadBool("Picture", "SaveFile", false));
  RzEditDirectory.SetText(ini->ReadString("Picture", "SaveToDir", ""));
  RzEditDirectory.SetEnabled(CheckBoxSaveToDir.Checked());
  CheckBoxUseProxy.SetChecked(ini->ReadBool("Proxy", "UseProxy", false));
  RzEditProxyIP.SetText(ini->ReadString("Proxy", "IP", ""));
  RzEditProxyPort.SetText(ini->ReadString("Proxy", "Port", ""));
  RzEditProxyLogin.SetText(ini->ReadString("Proxy", "Login", ""));
  // The file holds the password in protected form, the field in plain form; saving applies the
  // reverse step.
  RzEditProxyPassword.SetText(UnprotectPassword(ini->ReadString("Proxy", "Password", "")));
  // Must come after the proxy check box is loaded, since it reads that box.
  UpdateProxyControls();
}

void TFormSettings::BitBtnSaveClick() {
  TIniFile* ini = new TIniFile(FIniFileName);
  struct Release {
    TIniFile*& ini;
    ~Release() { FreeObject(ini); }
  } release{ini};

  ini->WriteString("Picture", "Type", RadioButtonJPG.Checked() ? "JPG" : "PNG");
  ini->WriteInteger("Picture", "Compression", RzTrackBar.Position());
  ini->WriteBool("Picture", "SaveFile", CheckBoxSaveToDir.Checked());
  ini->WriteString("Picture", "SaveToDir", RzEditDirectory.Text());
  ini->WriteBool("Proxy", "UseProxy", CheckBoxUseProxy.Checked());
  ini->WriteString("Proxy", "IP", RzEditProxyIP.Text());
  // The port is kept as typed; it becomes a number only when a capture fills its upload job.
  ini->WriteString("Proxy", "Port", RzEditProxyPort.Text());
  ini->WriteString("Proxy", "Login", RzEditProxyLogin.Text());
  ini->WriteString("Proxy", "Password", ProtectPassword(RzEditProxyPassword.Text()));
  ini->WriteBool("Picture", "OpenBrowser", CheckBoxOpenBrowser.Checked());
  ini->WriteString("Picture", "BrowserName", RzEditBrowserPathName.Text());
}

// Sets both buttons explicitly so that exactly one is checked, then enables the quality slider for
// JPEG only. Any type other than 1 counts as PNG.
void TFormSettings::SetPictureType(int AType) {
  RadioButtonJPG.SetChecked(AType == 1);
  RadioButtonPNG.SetChecked(AType != 1);
  RzTrackBar.SetEnabled(RadioButtonJPG.Checked());
}

void TFormSettings::RadioButtonJPGClick() {
  SetPictureType(1);
}
void TFormSettings::RadioButtonPNGClick() {
  SetPictureType(2);
}

// Disabling a field keeps its text, so the proxy details are still saved while the proxy is off.
void TFormSettings::UpdateProxyControls() {
  bool on = CheckBoxUseProxy.Checked();
  RzEditProxyIP.SetEnabled(on);
  RzEditProxyPort.SetEnabled(on);
  RzEditProxyLogin.SetEnabled(on);
  RzEditProxyPassword.SetEnabled(on);
}

void TFormSettings::CheckBoxUseProxyClick() {
  UpdateProxyControls();
}

void TFormSettings::CheckBoxSaveToDirClick() {
  RzEditDirectory.SetEnabled(CheckBoxSaveToDir.Checked());
}

void TFormSettings::SpeedButton1Click() {
  // A cancelled dialog leaves the old path. Choosing a folder does not tick the save box, without
  // which the capture ignores the path.
  if (RzSelectFolderDialog.Execute())
    RzEditDirectory.SetText(RzSelectFolderDialog.SelectedPathName);
}

void TFormSettings::SpeedButtonBrowserPathNameClick() {
  if (RzOpenDialog.Execute()) RzEditBrowserPathName.SetText(RzOpenDialog.FileName);
}

void TFormSettings::RzTrackBarDrawTick(TTrackBar&, HDC Canvas, const POINT& Location, int Index) {
  // Labels only every tenth tick: 0, 10, 20 and so on.
  if (Index % 10 != 0) return;
  std::wstring text = std::to_wstring(Index);
  SetBkMode(Canvas, TRANSPARENT);
  HGDIOBJ old = SelectObject(Canvas, tickFont_.get());
  SIZE size = {};
  GetTextExtentPoint32W(Canvas, text.c_str(), static_cast<int>(text.size()), &size);
  // Centres the number on its tick: at x 100 a text 14 wide starts at 93.
  TextOutW(Canvas, Location.x - size.cx / 2, 1, text.c_str(), static_cast<int>(text.size()));
  // The canvas belongs to the caller, so its own font goes back in; tickFont_ must not stay
  // selected when it is deleted.
  SelectObject(Canvas, old);
}
