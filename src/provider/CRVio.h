// Connection transport options: the HTTP tunnel, proxy, SSL and SSH
// settings every provider connection owns (options 50-79). This system
// opens no network transport; the objects only hold settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

enum TCRSocksVersion : uint8_t { svNoSocks = 0, svSocks4 = 1, svSocks5 = 2 };
enum TIPVersion : uint8_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

class TProxyOptions {
public:
  TProxyOptions() = default;
  void Assign(const TProxyOptions& source);
  // Pool-parameter equality; ResolveDNS is not compared.
  bool Equals(const TProxyOptions* other) const;

  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TCRSocksVersion SocksVersion = svNoSocks;
  bool ResolveDNS = true;
  uint8_t SpareSetting = 0;  // unpublished, copied and compared
};

class THttpOptions {
public:
  THttpOptions() = default;
  // Copies every field; the attached proxy options are not replaced: when
  // both sides have some, the source's are assigned into the destination's.
  void Assign(const THttpOptions& source);
  // Url, Username, Password and TrustServerCertificate; not Enabled nor
  // the proxy options.
  bool Equals(const THttpOptions* other) const;

  // Raises ArgumentException "ProxyOptions" when none are attached.
  TProxyOptions& GetProxyOptions() const;
  void SetProxyOptions(TProxyOptions* value) { FProxyOptions = value; }  // not owned
  bool HasProxyOptions() const { return FProxyOptions != nullptr; }

  // Older persisted settings "HttpOptions.ProxyOptions.<Name>" go into the
  // attached proxy options; ignored when none are attached.
  void ReadLegacyProxyProperty(const std::string& name, const std::string& value);

  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  bool TrustServerCertificate = false;

private:
  TProxyOptions* FProxyOptions = nullptr;
};

class TSSLOptions {
public:
  TSSLOptions() = default;
  void Assign(const TSSLOptions& source);
  bool Equals(const TSSLOptions* other) const;  // every field

  bool Enabled = false;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  // unpublished, copied and compared
  bool SpareFlag = false;
  std::string SpareTextA;
  std::string SpareTextB;
  std::string SpareTextC;
};

class TSSHOptions {
public:
  TSSHOptions() = default;
  void Assign(const TSSHOptions& source);

  bool Enabled = false;
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;
};

// A transport error with a 32-bit error code.
class SocketException : public Exception {
public:
  explicit SocketException(std::string message, int32_t errorCode = 0)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  int32_t ErrorCode;
};
