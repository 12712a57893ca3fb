#include "server/friends.h"
#include "server/im.h"
#include "server/module.h"

namespace nuvro {

std::span<const ServerFeature> serverFeatures() {
  // The instant messages come before the friends so that what waits for a
  // user arrives before the banners.
  static const ServerFeature kFeatures[] = {
      {CityFeature::kIm, imModule},
      {CityFeature::kFriends, friendsModule},
      {CityFeature::kTarot, nullptr},  // card moves are passed on as they are
  };
  return kFeatures;
}

}  // namespace nuvro
