// The reader's process-wide values, made before start-up runs.
#pragma once
#include <string>

extern std::string g_strDocPath;      // path of the last file that opened
extern std::string g_strModuleDir;    // folder of the running program, no trailing "/"
extern std::string g_strAuthResult;   // the login's authorisation value
extern std::string g_strServerHost;   // line 1 of "hub.properties"
extern std::string g_strProgId;       // "Tarnwick.Document"
extern std::string g_strExeName;      // "Tarnwick.exe"
extern std::string g_strTypeName;     // replaced by the template's type name before use
extern std::string g_strExePath;      // the running program's path
extern std::string g_strRegValue;     // the last string read by RegKeyHelper::ReadString
extern std::string g_strTextResult;   // the last result of UrlEncode / GetBaseUrl
extern int g_nServerPort;             // line 2 of "hub.properties"
extern int g_bInternalNetwork;        // 1 on the internal network

// The document template string: title, document name, new-file name, filter name,
// filter extensions, registry type id, registry type name.
extern const char *const kDocTemplateString;
