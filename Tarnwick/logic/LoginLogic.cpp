/*
 * Does the login dialog's non-visual work. The remember-ID state and the ID are kept as string
 * values under the user's Settings registry key. RequestAuth sends the ID and password as two
 * enveloped form parameters and records the outcome in g_strAuthResult.
 */
#include "LoginLogic.h"

#include <cstdio>

#include "Envelope.h"
#include "FileTypes.h"
#include "Globals.h"
#include "HttpForm.h"
#include "kx_registry.h"
#include "kx_text.h"

namespace {
constexpr const char *kSettingsKey = "SOFTWARE\\Tarnwick\\Tarnwick\\Settings";
}

// This is a substring test, so any text containing "true", such as "untrue", counts as on.
bool RememberIdIsOn(const std::string &boxCheck) { return boxCheck.find("true") != std::string::npos; }

bool LoadLoginSetting(const std::string &name, std::string *value) {
  kxp::HKEY_ key = nullptr;
  if (kxp::RegOpenKeyEx(kxp::HKEY_CURRENT_USER_, kSettingsKey, kxp::KEY_READ_, &key) != kxp::REG_OK) return false;
  kxp::RegType type = kxp::REG_NONE_;
  std::string data;
  bool ok = kxp::RegQueryValueEx(key, name, &type, &data) == kxp::REG_OK;
  kxp::RegCloseKey(key);
  if (!ok) return false;
  // The value is read into a 128-byte buffer: at most 127 bytes, up to a zero byte.
  size_t zero = data.find('\0');
  if (zero != std::string::npos) data.resize(zero);
  // For example, a stored value "abc\0xyz" yields "abc", and a 200-byte value yields its first 127
  // bytes.
  if (data.size() > 127) data.resize(127);
  *value = data;
  return true;
}

void SaveLoginSettings(std::string *boxCheck, const std::string &id) {
  kxp::HKEY_ key = nullptr;
  if (!OpenLoginSettingsKey(&key)) return;
  if (RememberIdIsOn(*boxCheck)) {
    kxp::RegSetValueEx(key, "id", kxp::REG_SZ_, id);
    *boxCheck = "true";
  } else {
    *boxCheck = "false";
  }
  kxp::RegSetValueEx(key, "boxcheck", kxp::REG_SZ_, *boxCheck);
  kxp::RegCloseKey(key);
}

std::string RequestAuth(const std::string &id, const std::string &password, std::string *failure) {
  // The server reads code page 949 bytes.
  std::string idBytes, passwordBytes;
  // When the conversion fails, the UTF-8 bytes are sent unchanged.
  if (!kxp::utf8_to_cp949(id, &idBytes)) idBytes = id;
  if (!kxp::utf8_to_cp949(password, &passwordBytes)) passwordBytes = password;
  CHttpForm form(g_strServerHost, g_nServerPort, 0);
  form.AddParam("arg1", EnvelopeEncode(EnvelopeWrap(idBytes)));
  form.AddParam("arg2", EnvelopeEncode(EnvelopeWrap(passwordBytes)));
  if (form.Send("Vrel/requestAuth.do", 0) < 1) {
    char code[32];
    snprintf(code, sizeof code, "[%d][", form.m_nErrorCode);
    *failure = std::string(code) + form.m_strErrorText + "]";
    // A failed send gives the same "false" result as a refusal, and the caller tells them apart by
    // the non-empty failure text.
    g_strAuthResult = "false";
    return "false";
  }
  failure->clear();
  g_strAuthResult = form.m_strBody;
  return g_strAuthResult;
}
