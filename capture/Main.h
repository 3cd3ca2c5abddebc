#pragma once
// PVSnap's hidden main form: the tray icon and its menu, start-up (shortcuts,
// single copy, balloon tips) and the four events of every upload.
#include <cstdint>
#include <string>

// The percentage shown while an upload runs: count * 100 / total, truncated,
// one less while busy, never below 0; 0 when the total is 0.
int UploadPercent(std::int64_t workCount, std::int64_t workCountMax, bool busy);

// True for an http:// or https:// link without blanks, control characters or
// quotes: only such an answer goes to a browser or to the shell.
bool IsWebLink(const std::string& text);

#ifdef _WIN32
#include "core/SendFileThread.h"
#include "ui/Forms.h"
#include "ui/TrayIcon.h"

class TFormMain : public TForm {
 public:
  TFormMain();
  void FormCreate() override;

  // A capture or its upload is under way: no new capture may start.
  bool FBusy = false;
  std::int64_t FWorkCountMax = 0;
  std::string FShownCaption;  // what the caption and the title show
  // The job the last capture created; it frees itself, so only the capture
  // that fills it may use this.
  TSendFileThread* FSendFileThread = nullptr;

  IconHandle Icon;
  TTrayIcon RzTrayIcon;

  // The four events of an upload job, in the main thread.
  void UploadStarted();
  void WorkBeginReceived(TWorkMode AWorkMode, std::int64_t AWorkCountMax);
  void WorkReceived(TWorkMode AWorkMode, std::int64_t AWorkCount);
  void UploadFinished(int AResponseCode, const std::string& AResponseBody);

 private:
  void CreateShortcuts();
  bool EnsureSingleInstance();
  void TurnOnBalloonTips();
  void HideWhenMinimized();
  void RzTrayIconLButtonUp();
  void N2Click();
  void N5Click();
  void parvenzacom1Click();
  void Exit1Click();
  void SetProgressCaption(const std::string& caption);
  void DeliverLink(const std::string& link);
};

extern TFormMain* FormMain;

// Shows the settings window modally, or brings it to the front when it is
// already open (the tray menu and the failure question can both ask).
void ShowSettingsWindow();
#endif
