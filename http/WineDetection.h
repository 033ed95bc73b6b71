#pragma once
// Whether this Windows program runs under Wine, whose WinHTTP has limits Windows does not (Windows
// only).

namespace jdsm::detail {

bool runningUnderWine();

}  // namespace jdsm::detail
