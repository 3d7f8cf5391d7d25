#pragma once
// The PST message builder's types that the asset interfaces name. The assets
// only pass them through to the PST converters, so declarations are enough;
// they live beside the asset interfaces so that those need no format
// directory. The builder (pst/) includes them from here and defines them.

namespace pstcore {
class message;
class pst_write_context;
}  // namespace pstcore
