#pragma once
// A move-only owner for a Win32 handle-like value. The Traits type names the
// invalid value and the closer, so files (INVALID_HANDLE_VALUE), sockets and GDI
// objects all get the same wrapper.
#include <utility>

template <typename Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Type value) noexcept : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Type get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }

  Type release() noexcept { return std::exchange(value_, Traits::Invalid()); }

  // Closing must not disturb the caller's view of the last error.
  void reset(Type value = Traits::Invalid()) noexcept {
    Type old = std::exchange(value_, value);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  Type value_ = Traits::Invalid();
};

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

namespace handle_traits {
struct Kernel {  // most kernel objects: NULL when absent
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) {
    DWORD err = GetLastError();
    CloseHandle(h);
    SetLastError(err);
  }
};
struct File {  // CreateFile, CreateToolhelp32Snapshot: INVALID_HANDLE_VALUE
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { Kernel::Close(h); }
};
struct Find {  // FindFirstFile
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { FindClose(h); }
};
struct Socket {
  using Type = SOCKET;
  static Type Invalid() { return INVALID_SOCKET; }
  static void Close(Type s) {
    int err = WSAGetLastError();
    closesocket(s);
    WSASetLastError(err);
  }
};
struct GdiObject {
  using Type = HGDIOBJ;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { DeleteObject(h); }
};
struct MemoryDc {
  using Type = HDC;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { DeleteDC(h); }
};
struct Icon {
  using Type = HICON;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { DestroyIcon(h); }
};
struct Menu {
  using Type = HMENU;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { DestroyMenu(h); }
};
struct Font {
  using Type = HFONT;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { DeleteObject(h); }
};
struct RegKey {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { RegCloseKey(h); }
};
}  // namespace handle_traits

using KernelHandle = UniqueHandle<handle_traits::Kernel>;
using FileHandle = UniqueHandle<handle_traits::File>;
using FindHandle = UniqueHandle<handle_traits::Find>;
using SocketHandle = UniqueHandle<handle_traits::Socket>;
using GdiHandle = UniqueHandle<handle_traits::GdiObject>;
using DcHandle = UniqueHandle<handle_traits::MemoryDc>;
using IconHandle = UniqueHandle<handle_traits::Icon>;
using MenuHandle = UniqueHandle<handle_traits::Menu>;
using FontHandle = UniqueHandle<handle_traits::Font>;
using RegKeyHandle = UniqueHandle<handle_traits::RegKey>;
#endif
