// jet-check: checks every index of every table of a database file.
//
//   jet-check FILE
//
// Prints one JSON line per index: {"table": T, "index": I, "entries": N,
// "rows": M, "key_mismatches": K, "unknown_text": U, "errors": [...]}, and
// the first key mismatches of an index on stderr; then one JSON line per
// table: {"table": T, "row_count": N, "live_rows": M, "long_values": L,
// "errors": [...], "notes": [...]}, and a line for long-value pages that no
// row reaches, when there are any. A file whose size is no whole number of
// pages (cut short) gets a first table line named "(file)" that says so; a
// page that a map or pointer names beyond the file's end is an error of the
// table or index that names it. Notes name what files hold as their
// writers leave them (a stale row count) and change no exit code. Exits 0
// only when every index agrees with its table and every table with its
// pages; 1 when one does not, 2 when the file cannot be opened, 3 when a
// commit cut short left its rollback file beside it: the file is not in a
// committed state until the module opens it (and puts the pages back), so
// it is not judged, and not changed.
#include <iostream>
#include <string>

#include "jet/index/JetCheck.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetPageChannel.h"
#include "platform/Files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: jet-check FILE\n";
    return 2;
  }
  try {
    if (FileExists(argv[1])) {
      TFile file(argv[1], TFileAccess::ReadOnly, TFileShare::DenyWrite);
      if (TJetPageChannel::HasUnfinishedCommit(file)) {
        std::cerr << "Unfinished commit: the rollback file \"" << TJetPageChannel::RollbackFileName(argv[1])
                  << "\" holds a commit that was cut short; open the file with the module first (a connection "
                     "that can write it puts its last committed state back), then check it\n";
        return 3;
      }
    }
    TJetDatabase db;
    db.Open(argv[1], true, false);
    bool ok = true;
    for (const TJetIndexCheck& r : CheckDatabaseIndexes(db)) {
      std::cout << r.ToJson() << "\n";
      for (const std::string& m : r.Mismatches) std::cerr << r.Table << " / " << r.Index << ": " << m << "\n";
      ok = ok && r.Ok();
    }
    for (const TJetTableCheck& r : CheckDatabaseTables(db)) {
      std::cout << r.ToJson() << "\n";
      ok = ok && r.Ok();
    }
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
}
