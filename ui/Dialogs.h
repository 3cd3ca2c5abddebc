#pragma once
// Message dialogs of our own (English captions and buttons around the
// programs' Russian texts, on any system locale) and the two pickers.
#include <initializer_list>
#include <string>

#include "ui/StdCtrls.h"

enum class TMsgDlgType { Warning, Error, Information, Confirmation };
enum class TMsgDlgBtn { Yes, No, OK, Cancel };

// Captions: "Warning", "Error", "Information", "Confirm"; buttons "&Yes",
// "&No", "OK", "Cancel". The first of Yes/OK is the default button (Enter),
// No or Cancel the cancel button (Esc). Modal; returns the button's result
// (Cancel when closed otherwise).
TModalResult MessageDlg(const std::string& text, TMsgDlgType type,
                        std::initializer_list<TMsgDlgBtn> buttons);

// The same dialog with a caption of the caller's choice and the error icon.
void ShowErrorBox(const std::string& caption, const std::string& text);

// Folder picker. Execute returns true when the user confirmed a folder, which
// is then in SelectedPathName.
class TSelectFolderDialog {
 public:
  std::string Title = {};
  std::string SelectedPathName = {};
  bool Execute();
};

// File-open dialog without filter and title of its own. Execute returns true
// when the user confirmed a file, whose full name is then in FileName.
// The process's current folder is left as it was.
class TOpenDialog {
 public:
  std::string FileName = {};
  bool Execute();
};
