#pragma once
// PVPost's one window: it decides what to send from the command line, packs
// several items through the archiver, starts the upload and shows its
// progress, then the link with a button that copies it and ends the program.
#include <cstdint>
#include <limits>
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
  std::int32_t FShownPercent = -1;  // what the caption, title and bar show
};

extern TFormMain* FormMain;

// The percentage that UpdateProgress shows: 0 while no total is known;
// otherwise count x 100 / total in 64-bit arithmetic (wrapping), divided in
// extended precision and truncated toward zero, one less while no link is
// shown, never below 0 and with no upper bound.
inline std::int32_t ProgressPercent(std::int64_t count, std::int64_t countMax, bool linkShown) {
  if (countMax == 0) return 0;
  auto product = static_cast<std::int64_t>(static_cast<std::uint64_t>(count) * 100u);
  long double quotient = static_cast<long double>(product) / static_cast<long double>(countMax);
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int32_t p = quotient <= 0      ? 0
                   : quotient >= kMax ? kMax
                                      : static_cast<std::int32_t>(quotient);
  if (!linkShown) --p;
  return p < 0 ? 0 : p;
}

// Writes (or replaces) a link to this program, with its own folder as working
// folder, into the special folder Folder (a CSIDL number) as LinkName.lnk.
// Throws EOleSysError when the shell's link object cannot be had; any other
// failure is silent.
void CreateSendToShortcut(int Folder, const std::string& LinkName);
