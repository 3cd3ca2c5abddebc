#pragma once
// PVPost's one window: it decides what to send from the command line, packs
// several items through the archiver, starts the upload and shows its
// progress, then the link with a button that copies it and ends the program.
#include <cstdint>
#include <string>

#include "core/SendFileThread.h"
#include "ui/Forms.h"

class TFormMain : public TForm {
 public:
  TFormMain();

  TEdit EditURL{*this, {.bounds = {8, 16, 393, 24}, .text = "", .hint = "", .readOnly = true}};
  TProgressBar ProgressBar{*this, {.bounds = {8, 48, 545, 17}, .min = 0, .max = 100}};
  TButton ButtonCopyClipboard{*this,
                              {.bounds = {416, 16, 137, 25},
                               .caption = "Копировать в буфер",
                               .hint = "",
                               .kind = TBitBtnKind::Custom,
                               .isDefault = true}};

  void FormCreate() override;

  // Fills and starts the upload job; the link only comes with the done event,
  // so the result is always empty.
  std::string StartUpload(const std::string& FileName, bool DeleteAfterSend);
  // Packs every argument into a new archive in the current folder; Archive is
  // its path, or empty when no archive was made.
  void PackArguments(std::string& Archive);
  void UpdateProgress();

  void WorkBeginReceived(TWorkMode AWorkMode, std::int64_t AWorkCountMax);
  void WorkReceived(TWorkMode AWorkMode, std::int64_t AWorkCount);
  void UploadFinished(std::int32_t AResponseCode, std::string AResponseBody);
  void ButtonCopyClipboardClick();

 private:
  std::int64_t FWorkCountMax = 0;
  std::int64_t FWorkCount = 0;
};

extern TFormMain* FormMain;

// Writes (or replaces) a link to this program, with its own folder as working
// folder, into the special folder Folder (a CSIDL number) as LinkName.lnk.
// Throws EOleSysError when the shell's link object cannot be had; any other
// failure is silent.
void CreateSendToShortcut(int Folder, const std::string& LinkName);
