#pragma once
#include <string>

// A random version 4 UUID in its 36-character lower-case text form.
std::string GenerateUUIDString();
// The same text form, drawn from a Mersenne twister started from seed, so the
// same seed always gives the same text (reproducible output).
std::string GenerateSeededUUIDString(int seed);
