// What a test's client holds when its object could not be made (the
// server's activation failed): every call fails, so the case fails on its
// own checks instead of crashing on a null object. A crash would leave the
// driver host the case started running, holding the case's output open
// until the test's hang limit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "automation/dispatch.h"

namespace zimo::server::testing {

class FailingObject : public automation::Dispatch {
 public:
  automation::HRESULT Invoke(automation::DispId, uint16_t, std::span<automation::Variant>,
                             automation::Variant*, automation::ExcepInfo*) override {
    return automation::E_FAIL;
  }
};

// `object`, or a FailingObject in place of none.
inline std::shared_ptr<automation::Dispatch> OrFailing(std::shared_ptr<automation::Dispatch> object) {
  if (object != nullptr) return object;
  return std::make_shared<FailingObject>();
}

}  // namespace zimo::server::testing
