#include "driver/region_stage.h"

namespace tmw {

std::int32_t runRegionStage(ConversionContext&, std::int32_t, std::int32_t, std::int32_t,
                            ConversionStats*) {
    return 0;
}

}  // namespace tmw
