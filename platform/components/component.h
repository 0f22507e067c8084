/*
 * Common base of created components; its virtual destructor lets deleting through the base destroy
 * the whole object.
 */
#pragma once

namespace korvel {

class Component {
public:
    virtual ~Component() = default;
};

}  // namespace korvel
