#pragma once
// The interface that the test component offers, shared by the test and the library.
#include <string>

#include "platform/components/component.h"

namespace korvel_test {
class Saludo : public korvel::Component {
public:
    virtual std::string saluda() const = 0;
};
}  // namespace korvel_test
