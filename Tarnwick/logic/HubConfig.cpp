#include "HubConfig.h"

#include <cstdio>
#include <cstring>

#include "Envelope.h"
#include "Globals.h"
#include "HttpForm.h"
#include "TextUtil.h"
#include "kx_process.h"
#include "kx_text.h"

#ifndef TARNWICK_VERSION
// Four comma-separated numbers; GetModuleVersionString uses the macro as the initializer of a
// four-element array.
#define TARNWICK_VERSION 4, 0, 0, 9
#endif

int ReadHubProperties(const std::string &path, std::string lines[kHubLineCount]) {
  for (int i = 0; i < kHubLineCount; i++) lines[i].clear();
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return 0;
  int stored = 0;
  std::string line;
  bool tooLong = false;
  int c;
  bool pending = false;
  while (stored < kHubLineCount && (c = fgetc(f)) != EOF) {
    pending = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines[stored++] = line;
      line.clear();
      pending = false;
      continue;
    }
    line += (char)c;
    // A line of 200 or more characters ends the reading; it is not stored.
    if (line.size() >= 200 && !(line.size() == 200 && line.back() == '\r')) {
      tooLong = true;
      break;
    }
  }
  // A last line without a final newline is still stored, unless it was too long or all five lines
  // are already filled.
  if (!tooLong && pending && stored < kHubLineCount) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines[stored] = line;
  }
  fclose(f);
  return 0;
}

std::string HubPropertiesPath() { return kxp::program_dir() + "/hub.properties"; }

std::string GetLocalIpAddress() { return kxp::local_ipv4(); }

int RequestInternalNetwork(const std::string lines[kHubLineCount], std::string *message) {
  g_nServerPort = ReadDecimal(lines[1]);
  g_strServerHost = lines[0];
  std::string value = EnvelopeEncode(EnvelopeWrap(GetLocalIpAddress()));
  CHttpForm form(g_strServerHost, g_nServerPort, 0);
  form.AddParam("arg1", value);
  if (form.Send("Vrel/reqIntnIp.do", 0) < 1) {
    *message = "REQINTNIP_ERR";
    return 1;
  }
  std::string reply = kxp::to_upper_ascii(EnvelopeDecode(form.m_strBody));
  // The reply is upper-cased first, so "true" or "False" also count as answers.
  if (reply == "TRUE") {
    g_bInternalNetwork = 1;
    return 0;
  }
  if (reply == "FALSE") {
    g_bInternalNetwork = 0;
    return 0;
  }
  // Reached only when the send succeeded but the reply was neither answer; the message then
  // carries the form's error code and trimmed error text.
  char text[64];
  snprintf(text, sizeof text, "[REQINTNIP_ERR][%d][", form.m_nErrorCode);
  *message = std::string(text) + kxp::trim(form.m_strErrorText) + "]";
  return 1;
}

int GetModuleVersionString(char out[100]) {
  const int parts[4] = {TARNWICK_VERSION};
  snprintf(out, 100, "%d,%d,%d,%d", parts[0], parts[1], parts[2], parts[3]);
  return (int)strlen(out);
}

std::string AboutVersionText(const std::string &version) {
  std::string v;
  for (char c : version) {
    if (c == ' ') continue;
    v += c == ',' ? '.' : c;
  }
  return "Quorvia 버전 " + v;
}
