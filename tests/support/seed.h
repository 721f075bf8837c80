// Records put straight into the six files through the file manager, for a test to
// start from. One type per file naming its fields (designated initializers; a field
// left out is blank or zero) and one add_record for each: it blanks the file's record
// buffer, fills it, adds it and returns its record number, the record left in the
// buffer. A refusal (a key value already taken, a full disk) fails the test with the
// file manager's code and returns 0, unless the test expects it (kMayBeRefused).
#pragma once
#include <cstdint>
#include <string>

namespace talloway::testing {

struct Equipment {    // PLXAST
  std::string mastno{}, location{}, name{}, serno{}, purdat{}, purfm{};
  double cost = 0, depr = 0;
  std::string other{};
};

struct Schedule {     // PLXAINT
  std::string mastno{}, descno{}, name{}, mdesc{};
  int interval = 0;
  std::int32_t last = 0, next = 0;
  double lascost = 0, period = 0, costodat = 0;
};

struct Entry {        // TRANS
  std::string mastno{}, mname{}, descno{}, mdesc{};
  std::int32_t dat = 0;
  std::string ref{};
  double cost = 0;
};

struct Description {  // DESCFIL
  std::string descno{}, text{};
};

struct Location {     // LOCATES
  std::string locate{};
};

struct History {      // HISTORY
  std::string mastno{}, mname{}, descno{}, mdesc{};
  std::int32_t dat = 0;
  std::string ref{};
  double cost = 0;
  std::int32_t procdat = 0;
};

enum class Refusal { Fails, Expected };
constexpr Refusal kMayBeRefused = Refusal::Expected;

std::int32_t add_record(const Equipment& r, Refusal refusal = Refusal::Fails);
std::int32_t add_record(const Schedule& r, Refusal refusal = Refusal::Fails);
std::int32_t add_record(const Entry& r, Refusal refusal = Refusal::Fails);
std::int32_t add_record(const Description& r, Refusal refusal = Refusal::Fails);
std::int32_t add_record(const Location& r, Refusal refusal = Refusal::Fails);
std::int32_t add_record(const History& r, Refusal refusal = Refusal::Fails);

}  // namespace talloway::testing
