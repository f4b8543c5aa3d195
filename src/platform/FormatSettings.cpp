/*
 * Returns one shared constant object, built on the first call.
 */
#include "platform/FormatSettings.h"

const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}
