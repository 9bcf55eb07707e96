#include "bagLock.h"

bagLock::bagLock(const char* bagFileName) { (void)bagFileName; }

bagLock::~bagLock() = default;
