/*
 * Gives the alerter base its defaults: one option is accepted without effect, other ids fail an
 * assertion, and the event calls raise the abstract error.
 */
#include "CRAccessAlerter.h"

#include "provider/CRAccessCommand.h"
#include "provider/CRAccessOptions.h"

bool TCRAlerter::SetOption(int32_t option, const Variant&) {
  if (option == optProviderAutoCommit) return true;
  ACCESS_UNKNOWN_OPTION(option);
}

bool TCRAlerter::GetOption(int32_t option, Variant&) { ACCESS_UNKNOWN_OPTION(option); }

void TCRAlerter::SendEvent(const std::string&, const std::string&) { RaiseAbstractError(); }
void TCRAlerter::Start() { RaiseAbstractError(); }
void TCRAlerter::Stop() { RaiseAbstractError(); }
