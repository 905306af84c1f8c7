// What the login dialog does besides showing itself: the login request and the
// remembered-ID settings.
#pragma once
#include <string>

#include "TextUtil.h"

// The remember-ID state counts as on when its text contains "true".
bool RememberIdIsOn(const std::string &boxCheck);

// Reads a login setting ("id" or "boxcheck"); false when the key or value is missing.
bool LoadLoginSetting(const std::string &name, std::string *value);
// Stores the settings: with the state on, "id" = id and the state becomes "true";
// otherwise the state becomes "false" and a stored "id" stays. "boxcheck" = the state.
void SaveLoginSettings(std::string *boxCheck, const std::string &id);

// One login request with the trimmed ID and password (UTF-8; sent as code page 949
// bytes, each in the parameter envelope). Returns "false" when the server refused or the
// request failed (then *failure holds the "[%d][%s]" text to show), else the reply body.
// g_strAuthResult receives the result.
std::string RequestAuth(const std::string &id, const std::string &password, std::string *failure);
