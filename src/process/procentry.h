// PROCENTRY: posts every maintenance entry into its schedule and deletes the entry.
#pragma once

namespace talloway {

void PROCENTRY();

}  // namespace talloway
