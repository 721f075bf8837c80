// PROCENTRY: posts every maintenance entry into its schedule and deletes the entry.
#pragma once

namespace talloway {

void PROCENTRY();

// How many entries PROCENTRY posts in one atomic step before making it durable
// (4096 unless changed; at least 1). Tests make it small to cut runs between steps.
void set_procentry_step_size(int entries);

}  // namespace talloway
