/*
 * Passes each question to CompanionLookup and keeps no answer itself.
 */
#include "platform/desktop/Companion.h"

#include "platform/core/CompanionLookup.h"

bool Companion::isInstalled() const {
    return CompanionLookup::isInstalled();
}
