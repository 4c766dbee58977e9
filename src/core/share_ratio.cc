#include "share_ratio.h"

namespace plumo {

std::string share_ratio_text(long long downloaded, long long uploaded) {
    if (downloaded <= 0 || uploaded <= 0) return "0.0";
    // Whole numbers only, so 1.2 never comes out as 1.1999.
    const long long tenths = (uploaded / downloaded) * 10 + ((uploaded % downloaded) * 10) / downloaded;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace plumo
