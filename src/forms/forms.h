// The update forms: one per file, each adding (ACTION 1), changing (2) or deleting (3)
// one record of its file. On return ACTION is 0 if and only if the record was written;
// the written record is then in the record buffer and is the file's current record.
#pragma once

namespace talloway {

void UPDMAST();     // PLXAST
void UPDMAINT();    // PLXAINT
void UPDENTRIES();  // TRANS
void UPDDESC();     // DESCFIL
void UPDLOCS();     // LOCATES

}  // namespace talloway
