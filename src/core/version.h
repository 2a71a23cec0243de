#pragma once
// The version of ppmscope, for every program and the About box. It is set in one place:
// project(ppmscope VERSION ...) in the top CMakeLists.txt.
#include <QString>

QString ppmscopeVersion();
QString ppmscopeHomepage();
QString ppmscopeLicense();
