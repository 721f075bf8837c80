// `talloway report NAME`: not yet wired to the report engine.
#include "shell/batch_commands.h"

namespace talloway {

int batch_report(const std::vector<std::string>&) {
  batch_error("report", "reports are not available yet");
  return kBatchError;
}

}  // namespace talloway
