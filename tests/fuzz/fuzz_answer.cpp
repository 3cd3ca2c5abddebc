// The answer reader on arbitrary bytes: the first byte sets how many bytes
// each receive hands over, the rest is the service's answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "HttpCharset.h"
#include "HttpReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  THttpReader reader = FuzzReader(data, size);

  THttpAnswer answer;
  std::string body;
  std::int64_t max = -1, last = 0;
  try {
    if (!ReadAnswerHead(reader, answer, false)) return 0;
    ReadAnswerBody(
        reader, answer, &body, [&](TWorkMode, std::int64_t n) { max = n; },
        [&](TWorkMode, std::int64_t n) {
          // Counts only grow, and never past an announced length.
          if (n <= last || (max > 0 && n > max)) std::abort();
          last = n;
        });
  } catch (const EHttpError&) {
    return 0;
  }
  if (answer.StatusCode < 0 || body.size() > kMaxBody + kMaxPiece) std::abort();
  const std::string* type = answer.Find("Content-Type");
  DecodeResponseText(body, type ? *type : std::string());
  return 0;
}
