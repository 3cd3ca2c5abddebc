// The framework behaviours the windows rely on, in-process on the test
// display: click handlers fired from code, modal results and their order,
// Enter and Esc, errors shown in our own dialog, and calls of other threads
// served by the modal loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/Text.h"
#include "core/Thread.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/Synchronizer.h"
#include "ui/TrackBar.h"

namespace {

// Drives real windows on the test's own thread and checks how forms, dialogs and calls from other
// threads behave. ShowModal blocks until something closes the form, so the input is posted as
// messages beforehand or from OnShow and handled once the modal loop runs. A message dialog blocks
// in the same way, so AnswerDialog is started first: its helper thread finds the dialog, reads it
// and presses a button. The worker threads reach the main thread through Synchronize, which waits,
// and Queue, which does not; both need the main thread to process messages.
class Framework : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This function runs once for each suite built on the fixture, ModalResults included, while
    // Initialize must run once in the process.
    static bool done = false;
    if (!done) Application.Initialize();
    done = true;
  }
};

class TTestForm : public TForm {
 public:
  TTestForm()
      : TForm({.className = L"TTestForm", .caption = "Тест", .bounds = {50, 50, 300, 200}}) {}
  // Members are constructed in the order of declaration, so Box and Panel must stand before the
  // controls that name them as parent.
  TGroupBox Box{*this, {.bounds = {0, 0, 290, 120}, .caption = "Группа"}};
  TCheckBox Check{Box, {.bounds = {8, 16, 120, 17}, .caption = "Флажок"}};
  TRadioButton RadioA{Box, {.bounds = {8, 36, 60, 17}, .caption = "A"}};
  TRadioButton RadioB{Box, {.bounds = {8, 56, 60, 17}, .caption = "B"}};
  TTrackBar Track{Box, {.bounds = {130, 16, 150, 40}, .position = 30}};
  TEdit Edit{Box, {.bounds = {8, 80, 120, 21}}};
  TEdit Secret{Box, {.bounds = {130, 80, 120, 21}, .readOnly = true, .password = true}};
  TPanel Panel{*this, {.bounds = {0, 120, 290, 41}}};
  TButton Yes{Panel, {.bounds = {8, 8, 80, 25}, .caption = "&Сохранить", .kind = TBitBtnKind::Yes}};
  TButton Cancel{Panel,
                 {.bounds = {96, 8, 80, 25}, .caption = "Отменить", .kind = TBitBtnKind::Cancel}};
  // Moves the focus from within the message loop. As a posted message it keeps its place ahead of
  // a key press posted after it.
  static constexpr UINT kFocusCancel = WM_APP + 1;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == kFocusCancel) {
      Cancel.SetFocus();
      return 0;
    }
    return TForm::WndProc(msg, wParam, lParam);
  }
};

TEST_F(Framework, CheckedFromCodeFiresClickOnChange) {
  TTestForm f;
  int check = 0, a = 0, b = 0;
  f.Check.OnClick = [&] { ++check; };
  f.RadioA.OnClick = [&] { ++a; };
  f.RadioB.OnClick = [&] { ++b; };

  f.Check.SetChecked(true);
  // Setting the value it already has is no change, so the count stays at 1.
  f.Check.SetChecked(true);
  EXPECT_EQ(check, 1);
  f.Check.SetChecked(false);
  EXPECT_EQ(check, 2);
  EXPECT_FALSE(f.Check.Checked());

  f.RadioA.SetChecked(true);
  EXPECT_EQ(a, 1);
  f.RadioB.SetChecked(true);  // unchecks A without A's handler
  EXPECT_EQ(b, 1);
  EXPECT_EQ(a, 1);
  EXPECT_FALSE(f.RadioA.Checked());
  f.RadioB.SetChecked(false);  // becoming unchecked is no click
  EXPECT_EQ(b, 1);
  EXPECT_FALSE(f.RadioB.Checked());
}

TEST_F(Framework, ControlsKeepTheirValues) {
  TTestForm f;
  // Each pair is the position set and the one read back: values outside 0 to 100 are moved to the
  // nearer end.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{250, 100}, {-5, 0}, {55, 55}}) {
    f.Track.SetPosition(in);
    EXPECT_EQ(f.Track.Position(), out);
  }
  f.Track.SetEnabled(false);
  EXPECT_EQ(f.Track.Position(), 55);
  f.Edit.SetText("Прокси-сервер");
  f.Edit.SetEnabled(false);
  EXPECT_EQ(f.Edit.Text(), "Прокси-сервер");
  // Asks the native control itself, so the masking is checked where it takes effect.
  EXPECT_EQ(SendMessageW(f.Secret.Handle(), EM_GETPASSWORDCHAR, 0, 0), L'*');
  EXPECT_TRUE(f.Secret.ReadOnly());
  EXPECT_EQ(f.Caption(), "Тест");
}

// The settings window labels its scale from these calls: one per value, in
// order, over the value's place on the track, at the top.
TEST_F(Framework, TrackBarRaisesOneDrawTickPerValue) {
  TTestForm f;
  std::vector<int> values;
  std::vector<POINT> places;
  f.Track.OnDrawTick = [&](TTrackBar&, HDC, const POINT& location, int index) {
    values.push_back(index);
    places.push_back(location);
  };
  f.Show();
  // RDW_UPDATENOW paints before the call returns, so the ticks are recorded without a message
  // loop.
  RedrawWindow(f.Track.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  f.Hide();
  // Show may have painted already, so there can be more than one pass; the first 101 calls are
  // taken as one. With fewer, the resize below would fill up with zeros.
  ASSERT_GE(values.size(), 101u);
  values.resize(101);  // one full pass
  places.resize(101);
  for (int i = 0; i <= 100; ++i) {
    EXPECT_EQ(values[i], i);
    EXPECT_EQ(places[i].y, 0) << i;
    if (i > 0) {
      // Neighbouring values may share a pixel on so short a track, so equal places are allowed
      // here; the ends must still differ.
      EXPECT_GE(places[i].x, places[i - 1].x) << i;
    }
  }
  RECT client;
  GetClientRect(f.Track.Handle(), &client);
  EXPECT_LT(places[0].x, places[100].x);
  EXPECT_GE(places[0].x, 0);
  EXPECT_LE(places[100].x, client.right);
}

// One way for the user to end a modal form. The actions capture nothing, so they fit a plain
// function pointer.
struct ModalCase {
  const char* name;
  void (*act)(TTestForm& f);  // posts what the user does, once the form shows
  TModalResult expected;
};

const ModalCase kModalCases[] = {
    {"yes button", [](TTestForm& f) { PostMessageW(f.Yes.Handle(), BM_CLICK, 0, 0); },
     TModalResult::Yes},
    {"cancel button", [](TTestForm& f) { PostMessageW(f.Cancel.Handle(), BM_CLICK, 0, 0); },
     TModalResult::Cancel},
    {"close box", [](TTestForm& f) { PostMessageW(f.Handle(), WM_CLOSE, 0, 0); },
     TModalResult::Cancel},
    {"enter in an edit box",
     [](TTestForm& f) { PostMessageW(f.Edit.Handle(), WM_KEYDOWN, VK_RETURN, 1); },
     TModalResult::Yes},
    {"esc in an edit box",
     [](TTestForm& f) { PostMessageW(f.Edit.Handle(), WM_KEYDOWN, VK_ESCAPE, 1); },
     TModalResult::Cancel},
    {"enter on the cancel button",
     [](TTestForm& f) {
       // Both messages wait in the queue in this order, so Cancel has the focus before Enter
       // arrives. Enter must then press Cancel and not the Yes button, as it does from the edit
       // box.
       PostMessageW(f.Handle(), TTestForm::kFocusCancel, 0, 0);
       PostMessageW(f.Cancel.Handle(), WM_KEYDOWN, VK_RETURN, 1);
     },
     TModalResult::Cancel},
};

class ModalResults : public Framework, public testing::WithParamInterface<ModalCase> {};

TEST_P(ModalResults, CloseTheModalForm) {
  TTestForm f;
  // Records the form's result as the Yes handler finds it, to show that the result is set first.
  TModalResult seenInClick = TModalResult::None;
  int clicks = 0;
  f.Yes.OnClick = [&] {
    seenInClick = f.ModalResult;
    ++clicks;
  };
  // Runs while the form is being shown; the action merely posts, so its messages are handled in
  // the modal loop.
  f.OnShow = [&] { GetParam().act(f); };
  EXPECT_EQ(f.ShowModal(), GetParam().expected);
  EXPECT_FALSE(f.Visible());
  if (GetParam().expected == TModalResult::Yes) {
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seenInClick, TModalResult::Yes);  // set before the handler ran
  } else {
    // Closing in any of the other ways must not run the Yes handler, which a real form may use to
    // save.
    EXPECT_EQ(clicks, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ModalResults, testing::ValuesIn(kModalCases),
                         [](const testing::TestParamInfo<ModalCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST_F(Framework, VisibleFormCannotBeModal) {
  TTestForm f;
  f.Show();
  try {
    f.ShowModal();
    ADD_FAILURE() << "no error";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Cannot make a visible window modal");
  }
  EXPECT_TRUE(f.Visible());
  f.Hide();

  // Asked again from inside its own modal loop.
  std::string error;
  // The form is visible here because its own modal loop is running. The error is caught inside the
  // handler, so the click goes on to close the form with Yes.
  f.Yes.OnClick = [&] {
    try {
      f.ShowModal();
    } catch (const EInvalidOperation& e) {
      error = e.what();
    }
  };
  // Posted before the loop exists; the message waits in the queue until ShowModal fetches it.
  PostMessageW(f.Yes.Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(f.ShowModal(), TModalResult::Yes);
  EXPECT_EQ(error, "Cannot make a visible window modal");
}

// What a dialog of ours showed, read from another thread, which then presses
// the button with `press` as caption.
struct SeenDialog {
  std::string caption, text;
  std::vector<std::string> buttons;
};

std::future<SeenDialog> AnswerDialog(std::string press) {
  return std::async(std::launch::async, [press] {
    SeenDialog seen;
    HWND dlg = nullptr;
    // Up to 200 tries 50 ms apart, about ten seconds. After that an empty SeenDialog is returned,
    // which the comparisons in the tests report.
    for (int i = 0; i < 200 && !dlg; ++i) {
      dlg = FindWindowW(L"TMessageForm", nullptr);
      if (!dlg || !IsWindowVisible(dlg)) {
        // A dialog that exists but is not yet visible may be unfinished, so it counts as not found
        // and is looked up again.
        dlg = nullptr;
        Sleep(50);
      }
    }
    if (!dlg) return seen;
    wchar_t buf[1024];
    GetWindowTextW(dlg, buf, 1024);
    seen.caption = WideToUtf8(buf);
    HWND target = nullptr;
    // The buttons are collected in the order of the child windows, and the expected lists depend
    // on it. The message is the text of a child that is not a button; if several had one, the last
    // would be kept.
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[64];
      GetClassNameW(c, cls, 64);
      GetWindowTextW(c, buf, 1024);
      std::string text = WideToUtf8(buf);
      if (std::wstring(cls) == L"Button") {
        seen.buttons.push_back(text);
        if (text == press) target = c;
      } else if (!text.empty()) {
        seen.text = text;
      }
    }
    // Pressed after everything has been read, because the click ends the dialog. It is posted, so
    // this thread does not wait for the dialog to handle it.
    if (target) PostMessageW(target, BM_CLICK, 0, 0);
    return seen;
  });
}

class TFailingForm : public TForm {
 public:
  void FormCreate() override {
    // Set before the throw, so the test can tell a step that failed from one that never ran.
    created = true;
    throw std::runtime_error("Ошибка в начале");
  }
  bool created = false;
};

TEST_F(Framework, ErrorInCreationStepIsShownAndStartUpGoesOn) {
  TFailingForm* form = nullptr;
  // Must come before CreateForm, which shows the error and does not return until the dialog is
  // answered.
  auto seen = AnswerDialog("OK");
  CreateForm(form, nullptr);
  SeenDialog d = seen.get();
  // The form is handed over although its creation step threw.
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->created);
  EXPECT_EQ(d.caption, Application.Title());
  // The dialog adds the full stop; the exception's text has none.
  EXPECT_EQ(d.text, "Ошибка в начале.");
  EXPECT_EQ(d.buttons, std::vector<std::string>{"OK"});
}

TEST_F(Framework, ErrorInYesHandlerIsShownAndTheFormStillCloses) {
  TTestForm f;
  f.Yes.OnClick = [] { throw std::runtime_error("Unable to write to C:\\app\\parvenza.ini"); };
  auto seen = AnswerDialog("OK");
  PostMessageW(f.Yes.Handle(), BM_CLICK, 0, 0);
  // The error is shown while the form is still modal, and the result of the click stands: a
  // handler that throws does not keep the form open.
  EXPECT_EQ(f.ShowModal(), TModalResult::Yes);
  SeenDialog d = seen.get();
  EXPECT_EQ(d.caption, Application.Title());
  EXPECT_EQ(d.text, "Unable to write to C:\\app\\parvenza.ini.");
}

TEST_F(Framework, MessageDialogsHaveEnglishCaptionsAndButtons) {
  struct Case {
    TMsgDlgType type;
    std::initializer_list<TMsgDlgBtn> buttons;
    // Compared with the caption as the window stores it, so the ampersand that marks the access
    // key belongs to it.
    const char* press;
    std::string caption;
    std::vector<std::string> shown;
    TModalResult result;
  };
  const Case cases[] = {
      {TMsgDlgType::Confirmation,
       {TMsgDlgBtn::Yes, TMsgDlgBtn::No},
       "&Yes",
       "Confirm",
       {"&Yes", "&No"},
       TModalResult::Yes},
      {TMsgDlgType::Confirmation,
       {TMsgDlgBtn::Yes, TMsgDlgBtn::No},
       "&No",
       "Confirm",
       {"&Yes", "&No"},
       TModalResult::No},
      {TMsgDlgType::Error, {TMsgDlgBtn::OK}, "OK", "Error", {"OK"}, TModalResult::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    auto seen = AnswerDialog(c.press);
    EXPECT_EQ(MessageDlg("Ошибка отправки. Открыть настройки?", c.type, c.buttons), c.result);
    SeenDialog d = seen.get();
    EXPECT_EQ(d.caption, c.caption);
    EXPECT_EQ(d.text, "Ошибка отправки. Открыть настройки?");
    EXPECT_EQ(d.buttons, c.shown);
  }
}

class TSyncThread : public TThread {
 public:
  // Written by a call on the main thread and read by the test; 0 stands for not yet run, as no
  // thread has that identifier.
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> errorArrived{false};
  HWND closeButton = nullptr;

 protected:
  void Execute() override {
    Synchronize([this] { ranOn = GetCurrentThreadId(); });
    try {
      // The exception is thrown on the main thread but must surface here, in the thread that asked
      // for the call.
      Synchronize([] { throw std::runtime_error("in the main thread"); });
    } catch (const std::runtime_error&) {
      errorArrived = true;
    }
    // Reached after both calls have been served, so the form closes only if its modal loop ran
    // them.
    PostMessageW(closeButton, BM_CLICK, 0, 0);
  }
};

TEST_F(Framework, CallsOfOtherThreadsRunInModalLoops) {
  TTestForm f;
  TSyncThread t;
  // Set before Resume, so the worker never finds it empty.
  t.closeButton = f.Yes.Handle();
  t.Resume();
  Sleep(200);  // the first call is queued before any loop runs
  // Sleep handles no messages, so the waiting call cannot have run yet.
  EXPECT_EQ(t.ranOn.load(), 0u);
  EXPECT_EQ(f.ShowModal(), TModalResult::Yes);
  t.WaitFor();
  EXPECT_EQ(t.ranOn.load(), GetCurrentThreadId());
  EXPECT_TRUE(t.errorArrived.load());
}

// Posts calls without waiting; one of them opens a modal form that a later
// one closes, so the calls behind it must run inside that modal loop.
class TPostingThread : public TThread {
 public:
  TPostingThread(int calls, int opensModal, int closesModal, TTestForm& modal)
      : calls_(calls), opensModal_(opensModal), closesModal_(closesModal), modal_(modal) {}
  std::vector<int> ran;  // main thread only

  // The indices in the order of posting: for four calls 0, 1, 2, 3.
  std::vector<int> Expected() const {
    std::vector<int> all(calls_);
    for (int i = 0; i < calls_; ++i) all[i] = i;
    return all;
  }

 protected:
  void Execute() override {
    for (int i = 0; i < calls_; ++i) {
      // The call runs later, when the loop has moved on, so the index is captured by value. The
      // thread object is captured by pointer and must outlive the calls still waiting.
      Queue([this, i] {
        ran.push_back(i);
        // Does not return until the closing call has run, so closesModal_ must be the larger
        // index. The index was recorded before this, which keeps the list in order although the
        // calls are nested.
        if (i == opensModal_) modal_.ShowModal();
        if (i == closesModal_) PostMessageW(modal_.Yes.Handle(), BM_CLICK, 0, 0);
      });
    }
  }

 private:
  const int calls_, opensModal_, closesModal_;
  TTestForm& modal_;
};

// Pumps until every call has run; a modal loop that stalls is closed after
// a while by a timer, so the test fails instead of hanging.
TTestForm* g_stalled = nullptr;
bool g_rescued = false;

// A timer without a window is dispatched by whichever loop runs on its thread, the modal one
// included. The callback takes no argument of ours, hence the two globals.
void CALLBACK RescueStalledLoop(HWND, UINT, UINT_PTR, DWORD) {
  g_rescued = true;
  PostMessageW(g_stalled->Yes.Handle(), BM_CLICK, 0, 0);
}

bool RunPostedCalls(TPostingThread& t, TTestForm& modal, std::size_t calls) {
  g_stalled = &modal;
  g_rescued = false;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10000, RescueStalledLoop);
  // The 20 s lie beyond the timer's 10 s. A stalled modal loop keeps ProcessMessages from
  // returning, so this deadline is not looked at until the timer has closed the form.
  const DWORD deadline = GetTickCount() + 20000;
  while (t.ran.size() < calls && GetTickCount() < deadline) {
    Application.ProcessMessages();
    Sleep(1);
  }
  KillTimer(nullptr, timer);
  return !g_rescued;
}

TEST_F(Framework, PostedCallsRunInOrderAlsoInsideAModalLoopTheyOpen) {
  struct Case {
    const char* name;
    int calls, opensModal, closesModal;
    bool queuedBeforeTheLoop;  // the worker has posted them all before any loop runs
  };
  // In the first case calls 11 to 1499 stand between the opening and the closing one, so those
  // 1,489 must run inside the modal loop.
  const Case cases[] = {
      {"more than wait at once, posted while the loops run", 2000, 10, 1500, false},
      {"a few, all waiting before the loop runs", 20, 5, 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestForm modal;
    // Declared after the form it refers to, so it is destroyed first.
    TPostingThread t(c.calls, c.opensModal, c.closesModal, modal);
    t.Resume();
    // Queue does not wait, so the worker can finish although no call has run yet; all 20 are then
    // waiting when the loop starts.
    if (c.queuedBeforeTheLoop) t.WaitFor();
    EXPECT_TRUE(RunPostedCalls(t, modal, c.calls)) << "the modal loop stalled";
    t.WaitFor();
    EXPECT_EQ(t.ran, t.Expected());
    EXPECT_FALSE(IsWindowVisible(modal.Handle()));
  }
}

// Posts calls back to back, each a little work for the main thread, so that
// the posters always have calls waiting.
class TFloodThread : public TThread {
 public:
  TFloodThread(int calls, std::atomic<int>& ran) : calls_(calls), ran_(ran) {}

 protected:
  void Execute() override {
    for (int i = 0; i < calls_; ++i) {
      Queue([this] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(30);
        while (std::chrono::steady_clock::now() < until) {
        }
        ++ran_;
      });
    }
  }

 private:
  const int calls_;
  std::atomic<int>& ran_;
};

// What a message loop of the main thread meets while two threads flood it:
// each message is noted with the number of calls run before it came.
struct FloodSeen {
  int posted = -1, painted = -1, quit = -1;
};
FloodSeen* g_flood = nullptr;
std::atomic<int>* g_floodRan = nullptr;
const UINT kFloodMarker = WM_APP + 7;

LRESULT CALLBACK FloodWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kFloodMarker) {
    g_flood->posted = *g_floodRan;
    return 0;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    if (g_flood->painted < 0) g_flood->painted = *g_floodRan;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// One wake-up runs the calls that waited when it began; calls that arrive
// meanwhile wait for a later one, so a posted message, painting and the quit
// message come in while the flood goes on.
TEST_F(Framework, CallsPostedBackToBackLeaveRoomForMessagesPaintingAndQuit) {
  constexpr int kCalls = 15000;  // each thread's
  std::atomic<int> ran{0};
  FloodSeen seen;
  g_flood = &seen;
  g_floodRan = &ran;
  WNDCLASSW wc{};
  wc.lpfnWndProc = FloodWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TFloodTest";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, L"TFloodTest", L"flood", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  UpdateWindow(window);
  seen.painted = -1;

  TFloodThread a(kCalls, ran), b(kCalls, ran);
  a.Resume();
  b.Resume();
  // Into the flood first, then ask for the three.
  MSG msg;
  while (ran < 500 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  PostMessageW(window, kFloodMarker, 0, 0);
  InvalidateRect(window, nullptr, TRUE);
  PostQuitMessage(0);
  const DWORD deadline = GetTickCount() + 60000;
  while ((ran < 2 * kCalls || seen.posted < 0 || seen.painted < 0 || seen.quit < 0) &&
         GetTickCount() < deadline) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 && seen.quit < 0) seen.quit = ran;
    if (got > 0) DispatchMessageW(&msg);
  }
  a.WaitFor();
  b.WaitFor();
  DestroyWindow(window);
  EXPECT_EQ(ran, 2 * kCalls);
  // Bounded by what can wait at once, not by the flood's length.
  const int soon = 2000;
  EXPECT_TRUE(seen.posted >= 0 && seen.posted < soon) << "posted message after " << seen.posted;
  EXPECT_TRUE(seen.painted >= 0 && seen.painted < soon) << "painting after " << seen.painted;
  EXPECT_TRUE(seen.quit >= 0 && seen.quit < soon) << "quit message after " << seen.quit;
}

// Held by a posted call; its destructor hands a call over from a thread of
// its own and waits for that, as a closure that joins a worker would.
struct THandsOverWhenDestroyed {
  std::atomic<int>& handedOver;
  ~THandsOverWhenDestroyed() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread other([done] {
      PostToMainThread([] {});
      done->set_value();
    });
    if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      other.join();
      ++handedOver;
    } else {
      other.detach();  // stuck on the queue's lock: the test fails below
      handedOver = -1000;
    }
  }
};

class TClosurePoster : public TThread {
 public:
  explicit TClosurePoster(std::atomic<int>& handedOver) : handedOver_(handedOver) {}

 protected:
  void Execute() override {
    auto held = std::make_shared<THandsOverWhenDestroyed>(handedOver_);
    Queue([held] {});
  }

 private:
  std::atomic<int>& handedOver_;
};

TEST_F(Framework, ACallIsDestroyedOutsideTheQueuesLock) {
  std::atomic<int> handedOver{0};
  TClosurePoster t(handedOver);
  t.Resume();
  t.WaitFor();
  const DWORD deadline = GetTickCount() + 20000;
  while (handedOver == 0 && GetTickCount() < deadline) {
    Application.ProcessMessages();
    Sleep(1);
  }
  EXPECT_EQ(handedOver, 1);
}

}  // namespace
