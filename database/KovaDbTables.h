#pragma once
// Every archive table and query class, and the connection they run on.

#include "database/KovaDbConfigTables.h"
#include "database/KovaDbConnection.h"
#include "database/KovaDbImages.h"
#include "database/KovaDbPatients.h"
#include "database/KovaDbReportTables.h"
#include "database/KovaDbStudySeries.h"
