#include "provider/CRVio.h"

#include "foundation/CLRExceptions.h"
#include "platform/Exceptions.h"
#include "platform/Numbers.h"

void TProxyOptions::Assign(const TProxyOptions& source) {
  if (&source == this) return;
  Hostname = source.Hostname;
  Port = source.Port;
  Username = source.Username;
  Password = source.Password;
  SocksVersion = source.SocksVersion;
  ResolveDNS = source.ResolveDNS;
  SpareSetting = source.SpareSetting;
}

bool TProxyOptions::Equals(const TProxyOptions* other) const {
  return other && Hostname == other->Hostname && Port == other->Port &&
         Username == other->Username && Password == other->Password &&
         SocksVersion == other->SocksVersion && SpareSetting == other->SpareSetting;
}

void THttpOptions::Assign(const THttpOptions& source) {
  if (&source == this) return;
  Enabled = source.Enabled;
  Url = source.Url;
  Username = source.Username;
  Password = source.Password;
  TrustServerCertificate = source.TrustServerCertificate;
  if (FProxyOptions && source.FProxyOptions) FProxyOptions->Assign(*source.FProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* other) const {
  return other && Url == other->Url && Username == other->Username &&
         Password == other->Password && TrustServerCertificate == other->TrustServerCertificate;
}

TProxyOptions& THttpOptions::GetProxyOptions() const {
  if (!FProxyOptions) throw ArgumentException("ProxyOptions");
  return *FProxyOptions;
}

void THttpOptions::ReadLegacyProxyProperty(const std::string& name, const std::string& value) {
  if (!FProxyOptions) return;
  if (name == "HttpOptions.ProxyOptions.Hostname") FProxyOptions->Hostname = value;
  else if (name == "HttpOptions.ProxyOptions.Port") {
    // A value that is not a whole 32-bit number is refused, never cut.
    FProxyOptions->Port = StrToInt(value);
  } else if (name == "HttpOptions.ProxyOptions.Username") FProxyOptions->Username = value;
  else if (name == "HttpOptions.ProxyOptions.Password") FProxyOptions->Password = value;
}

void TSSLOptions::Assign(const TSSLOptions& source) {
  if (&source != this) *this = source;
}

bool TSSLOptions::Equals(const TSSLOptions* other) const {
  return other && Enabled == other->Enabled && CA == other->CA && Cert == other->Cert &&
         Key == other->Key && Cipher == other->Cipher &&
         IgnoreServerCertificateValidity == other->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == other->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == other->TrustServerCertificate && SpareFlag == other->SpareFlag &&
         SpareTextA == other->SpareTextA && SpareTextB == other->SpareTextB &&
         SpareTextC == other->SpareTextC;
}

void TSSHOptions::Assign(const TSSHOptions& source) {
  if (&source != this) *this = source;
}
