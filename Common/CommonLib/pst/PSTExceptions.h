#pragma once
// The exceptions every PST layer throws. Node bytes are outside input: a bad
// key, signature or damaged record is one of these, never a read past a
// buffer. Bounds and arguments use the standard out_of_range, length_error
// and invalid_argument with a message naming the failed condition.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace pstcore {

// A key (property id, node id, row id, GUID, named property) that is not there.
template <typename K>
class key_not_found : public std::exception {
public:
    explicit key_not_found(const K& key) : m_key(key) {}
    const char* what() const noexcept override { return "key not found"; }
    const K& which() const { return m_key; }

private:
    K m_key;
};

template <typename K>
struct duplicate_key_text {
    static const char* text() { return "Node already exists"; }
};

// 16-bit keys are property ids handed out by the named-property map.
template <>
struct duplicate_key_text<std::uint16_t> {
    static const char* text() { return "Property already exists"; }
};

// A key that is already present: a node id, row id or column tag, or a named
// property's id.
template <typename K>
class duplicate_key : public std::exception {
public:
    explicit duplicate_key(const K& key) : m_key(key) {}
    const char* what() const noexcept override { return duplicate_key_text<K>::text(); }
    const K& which() const { return m_key; }

private:
    K m_key;
};

// Node data that cannot be what it claims to be.
class database_corrupt : public std::runtime_error {
public:
    explicit database_corrupt(const std::string& message) : std::runtime_error(message) {}
};

// A signature byte that is not the one the layout demands.
class sig_mismatch : public database_corrupt {
public:
    sig_mismatch(const std::string& message, std::uint64_t location, std::uint64_t node_id, std::uint32_t found,
                 std::uint32_t expected)
        : database_corrupt(message), m_location(location), m_node_id(node_id), m_found(found), m_expected(expected) {}
    std::uint64_t get_location() const { return m_location; }
    std::uint64_t get_node_id() const { return m_node_id; }
    std::uint32_t get_found() const { return m_found; }
    std::uint32_t get_expected() const { return m_expected; }

private:
    std::uint64_t m_location;
    std::uint64_t m_node_id;
    std::uint32_t m_found;
    std::uint32_t m_expected;
};

class not_implemented : public std::logic_error {
public:
    explicit not_implemented(const std::string& message) : std::logic_error(message) {}
};

}  // namespace pstcore
