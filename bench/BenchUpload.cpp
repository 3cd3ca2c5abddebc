// Our exchange in the benchmark: one upload job as the programs run it, its
// events handed to a trivial synchronizer that runs them at once.
// Usage: bench_upload URL FILE   (the CA file comes from PV_CA_FILE)
#include <cstdio>

#include "SendFileThread.h"

namespace {
void RunHere(const SyncCall& call) {
  call();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  SetSynchronizer(RunHere);
  TSendFileThread job;
  job.FUrl = argv[1];
  job.FFileName = argv[2];
  job.FFieldName = "uploadedfiles";
  long long events = 0;
  job.OnWork = [&](TWorkMode, std::int64_t) { ++events; };
  int code = 0;
  job.OnDone = [&](std::int32_t c, std::string body) {
    code = c;
    std::printf("status %d, %lld work events, %s\n", c, events, body.c_str());
  };
  job.Resume();
  job.WaitFor();
  return code == 200 ? 0 : 1;
}
