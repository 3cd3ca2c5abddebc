#pragma once
// The result window: the returned link, read-only, and a button that copies it
// to the clipboard and closes the window.
#include <string>

#include "ui/Forms.h"

class TFormSentRes : public TForm {
 public:
  TFormSentRes();

  TEdit RzEditResult;
  TButton BitBtn1;

 private:
  void BitBtn1Click();
};

extern TFormSentRes* FormSentRes;
