#pragma once

#include "check/basecheck.h"

// korvel-base check's report on standard output: a table of the findings by
// kind and severity (their count, the first three recipes), then every
// recipe with findings and those findings, in the bases' order.
void printReport(const korvel::check::CheckReport& report);
