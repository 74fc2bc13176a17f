#pragma once
// Bringing back, at start, what the journal kept of the transaction hand-over.

class RequestState;
class TransactionJournal;
struct OutputState;

// Opens the journal and puts an undelivered result back into TransactionResult and the last
// ticket into LastTicket. Runs once per host, before any remote-control message is served.
void RecoverTransactions(TransactionJournal& journal, RequestState& requests, OutputState& output);
