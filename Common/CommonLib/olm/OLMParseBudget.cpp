#include "olm/OLMParseBudget.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include <pugixml.hpp>

#include "core/Limits.h"

namespace {

struct ThreadBudget {
    bool open = false;
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    bool exceeded = false;
};

thread_local ThreadBudget t_budget;

// Each block begins with its size, which pugixml does not give back when it
// frees one; the rest keeps the alignment of any type.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

void* AllocateCounted(std::size_t size) {
    ThreadBudget& budget = t_budget;
    if (budget.open && size > budget.limit - budget.used) {
        budget.exceeded = true;
        return nullptr;
    }
    if (size > SIZE_MAX - kBlockHeader) return nullptr;
    // Through operator new, as every other allocation of the engine.
    void* block = ::operator new(size + kBlockHeader, std::nothrow);
    if (!block) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    if (budget.open) budget.used += size;
    return static_cast<char*>(block) + kBlockHeader;
}

void ReleaseCounted(void* pointer) {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - kBlockHeader;
    const std::size_t size = *static_cast<std::size_t*>(block);
    ThreadBudget& budget = t_budget;
    // A block of an earlier parse freed now (a document loaded again) was
    // never counted in this budget.
    if (budget.open) budget.used -= std::min<std::uint64_t>(size, budget.used);
    ::operator delete(block);
}

// Set before main, before any document is parsed: every block pugixml frees
// was allocated here, with its header.
const bool g_countedAllocationInstalled = [] {
    pugi::set_memory_management_functions(AllocateCounted, ReleaseCounted);
    return true;
}();

}  // namespace

std::uint64_t OLMParseBytesAllowed(std::uint64_t documentBytes) {
    constexpr std::uint64_t perByte = VelquistLimits::kMaxXMLParseBytesPerDocumentByte;
    const std::uint64_t scaled = documentBytes > UINT64_MAX / perByte ? UINT64_MAX : documentBytes * perByte;
    return std::max(scaled, VelquistLimits::kMinXMLParseBytesAllowed);
}

OLMParseBudget::OLMParseBudget(std::uint64_t documentBytes)
    : m_documentBytes(documentBytes),
      m_textBytes(documentBytes),
      m_limit(OLMParseBytesAllowed(documentBytes)),
      m_outerOpen(t_budget.open),
      m_outerLimit(t_budget.limit),
      m_outerUsed(t_budget.used),
      m_outerExceeded(t_budget.exceeded) {
    t_budget = ThreadBudget{true, m_limit, 0, false};
}

OLMParseBudget::~OLMParseBudget() { t_budget = ThreadBudget{m_outerOpen, m_outerLimit, m_outerUsed, m_outerExceeded}; }

void OLMParseBudget::AllowForText(std::uint64_t textBytes) {
    if (textBytes <= m_textBytes) return;
    m_textBytes = textBytes;
    m_limit = OLMParseBytesAllowed(textBytes);
    t_budget.limit = m_limit;
}

bool OLMParseBudget::Exceeded() const { return t_budget.exceeded; }

std::string OLMParseBudget::RefusalText() const {
    const std::string grown =
        m_textBytes > m_documentBytes ? ", " + std::to_string(m_textBytes) + " bytes in UTF-8" : std::string();
    return "holds too many elements to be read (they would take more than " + std::to_string(m_limit) +
           " bytes of memory, the limit for a document of " + std::to_string(m_documentBytes) + " bytes" + grown + ")";
}
