/*
 * Loads the proxy settings from an INI file into the window's controls, writes them back when the
 * save button is clicked, and lays the window out again on resize. Creation must run before a
 * save, because it sets the file name that saving uses. The password is unprotected on loading and
 * protected again on saving, so those two steps must stay a matching pair.
 */
#include "Settings.h"

#include <algorithm>

#include "core/TamselUtils.h"
#include "ui/DataProtection.h"
#include "ui/SettingsFile.h"

TFormSettings* FormSettings = nullptr;

TFormSettings::TFormSettings()
    : TForm({.className = L"TFormSettings",
             .caption = "Настройки",
             .bounds = {401, 154, 485, 200},
             .borderStyle = TBorderStyle::SizeToolWin}) {
  BitBtnSave.OnClick = [this] { BitBtnSaveClick(); };
  CheckBoxUseProxy.OnClick = [this] { CheckBoxUseProxyClick(); };
  OnResize = [this] { ArrangeControls(); };
  ArrangeControls();
}

// The proxy group fills the window above the button panel and the status bar.
void TFormSettings::ArrangeControls() {
  int width = ClientWidth();
  // 41 is the button panel's height: a status bar at 150 gives 109, and a very low window stops at
  // 40.
  int panelTop = std::max(40, StatusBar1.Top() - 41);
  GroupBox2.SetBounds(0, 0, width, panelTop);
  Panel1.SetBounds(0, panelTop, width, 41);
  // At width 477 Cancel spans 369 to 469 and Save 261 to 361, leaving gaps of 8.
  BitBtnCancel.SetBounds(width - 108, 8, 100, 25);
  BitBtnSave.SetBounds(width - 216, 8, 100, 25);
}

void TFormSettings::FormCreate() {
  FIniFileName = SettingsFileName();
  TIniFile* ini = new TIniFile(FIniFileName);
  // Frees the INI object on every way out, exceptions included.
  struct Release {
    TIniFile*& ini;
    ~Release() { FreeObject(ini); }
  } release{ini};

  if (!SettingsFileExists(FIniFileName)) WriteSettingsDefaults(*ini);
  CheckBoxUseProxy.SetChecked(ini->ReadBool("Proxy", "UseProxy", false));
  RzEditProxyIP.SetText(ini->ReadString("Proxy", "IP", ""));
  RzEditProxyPort.SetText(ini->ReadString("Proxy", "Port", ""));
  RzEditProxyLogin.SetText(ini->ReadString("Proxy", "Login", ""));
  RzEditProxyPassword.SetText(UnprotectPassword(ini->ReadString("Proxy", "Password", "")));
  UpdateProxyControls();
}

void TFormSettings::BitBtnSaveClick() {
  TIniFile* ini = new TIniFile(FIniFileName);
  struct Release {
    TIniFile*& ini;
    ~Release() { FreeObject(ini); }
  } release{ini};

  // The fields are stored even while the proxy is off, so their values survive until it is turned
  // on again.
  ini->WriteBool("Proxy", "UseProxy", CheckBoxUseProxy.Checked());
  ini->WriteString("Proxy", "IP", RzEditProxyIP.Text());
  ini->WriteString("Proxy", "Port", RzEditProxyPort.Text());
  ini->WriteString("Proxy", "Login", RzEditProxyLogin.Text());
  ini->WriteString("Proxy", "Password", ProtectPassword(RzEditProxyPassword.Text()));
}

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
