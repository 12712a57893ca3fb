#include "city/messages.h"

namespace nuvro {

namespace {

constexpr CityMessageDef kMessages[] = {
#define NUVRO_CITY_DEF(code, dir, name, feature, delivered) \
  {code, CityDir::dir, #name, CityFeature::feature, delivered},
    CITY_MESSAGES(NUVRO_CITY_DEF)
#undef NUVRO_CITY_DEF
};

}  // namespace

std::span<const CityMessageDef> cityMessages() { return kMessages; }

const CityMessageDef* cityMessage(std::uint16_t code, CityDir dir) {
  for (const CityMessageDef& m : kMessages)
    if (m.code == code && m.dir == dir) return &m;
  return nullptr;
}

}  // namespace nuvro
