#pragma once
// The archive reader's walk of the local headers: each entry passed by the
// sizes its header gives or, written with a data descriptor, by where its
// data is found to end (OLMEntryEnd). The walk itself is OLMFileProxy's (its
// members in OLMLocalHeaderWalk.cpp); what tells where it ended is here.
#include <cstddef>

#include "olm/zip/OLMFileProxy.h"

// What stands where the walk of local headers looks for the next one, from
// the got bytes read there. Bytes that may still be the start of a local
// header the file's end cut off are taken as that: a loss said for nothing
// costs a look, one missed costs items.
OLMFileProxy::LocalWalkEnd WhatEndsTheOLMWalk(const unsigned char* bytes, size_t got);
