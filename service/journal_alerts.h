#pragma once
// Error and warning lines of the log also go to the system journal at their own priority,
// when systemd connected the service to it; without a journal nothing changes.

void PassLogAlertsToJournal();
