#pragma once
#include <string>

// A random version 4 UUID in its 36-character lower-case text form.
std::string GenerateUUIDString();
// The same text form, drawn from a Mersenne twister started from seed, so the
// same seed always gives the same text (reproducible output).
std::string GenerateSeededUUIDString(int seed);
// A version 5 (name-based, SHA-1) UUID text made from name: the same name
// always gives the same text, and two names two texts. For an identifier
// that must be replaced by one that is the same on every run.
std::string GenerateNameBasedUUIDString(const std::string& name);
