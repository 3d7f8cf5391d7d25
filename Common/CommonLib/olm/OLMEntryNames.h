#pragma once
// The name an entry is read under when its two records (its central
// directory record and its local header) give it two names, one of them
// damaged.
#include <string>

#include "olm/zip/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

// Of the two names an entry is given when its central directory record and
// its local header disagree, one of them damaged: the one that lies deeper
// among the archive's other entries (a damaged folder name puts the entry in
// a folder of its own, away from the entries the archive's documents place
// it with), else the one the archive's layout explains better, else the
// central directory record's, where every other entry's name is whole as
// well. what receives the words of the report's note.
std::string ChooseEntryName(const OLMZipEntryInfo& info, std::wstring& what);

}  // namespace KorvaneMIMEEngineCommon
