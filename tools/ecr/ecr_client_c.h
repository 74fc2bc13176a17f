/* The cash-register client for C, and for languages that call C (Delphi, C# through
 * P/Invoke): a handle, one blocking call per remote-control message, and status codes.
 * Every call returns an ecr_status; a failed call closes the connection, and the next call
 * needs ecr_connect again. The wire format is docs/protocol.md. */
#ifndef TERMBRIDGE_ECR_CLIENT_C_H
#define TERMBRIDGE_ECR_CLIENT_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum ecr_status {
    ECR_OK = 0,
    ECR_CONNECT_FAILED = 1,   /* no host at that address and port within the time-out */
    ECR_NOT_CONNECTED = 2,
    ECR_SEND_FAILED = 3,
    ECR_TIMEOUT = 4,          /* no whole reply within the time-out */
    ECR_CLOSED = 5,           /* the host closed the connection */
    ECR_BAD_REPLY = 6,        /* a reply that does not answer the request */
    ECR_BUFFER_TOO_SMALL = 7, /* the caller's buffer is shorter than the answer; it holds the start */
    ECR_BAD_ARGUMENT = 8,
    ECR_NO_MEMORY = 9,
    ECR_TLS_FAILED = 10,      /* the TLS files do not load, or the host's certificate is not trusted */
    ECR_TLS_REFUSED = 11,     /* the host refused this client's certificate */
    ECR_NOT_ALLOWED = 12,     /* the host refused the message: not within this client's roles */
};

enum {
    ECR_DEFAULT_PORT = 20268,
    ECR_RESULT_BLOCK_SIZE = 360,
    ECR_CONFIG_BLOCK_SIZE = 476,
    ECR_MAX_TICKET_SIZE = 16000,
};

typedef struct ecr_client ecr_client;

/* A client with the time-out of each call in milliseconds; NULL when out of memory. */
ecr_client* ecr_client_new(int timeout_ms);
void ecr_client_free(ecr_client* client);
int ecr_connect(ecr_client* client, const char* host, uint16_t port);
/* TLS for the following ecr_connect calls: ca signs the host's certificate (which must name
 * the host given to ecr_connect); cert and key (both NULL for none) are this cash register's.
 * ECR_TLS_FAILED when the files do not load. */
int ecr_use_tls(ecr_client* client, const char* ca, const char* cert, const char* key);
/* Why the last TLS setup, handshake or call failed, NUL-terminated; "" when none did. */
const char* ecr_tls_error(const ecr_client* client);
void ecr_close(ecr_client* client);
const char* ecr_status_text(int status);

/* text receives the host's greeting, NUL-terminated, cut to size - 1 characters. */
int ecr_hello(ecr_client* client, char* text, size_t size);

/* type_code such as 0x8810 (sale); amount in the smallest unit (1250 = 12.50); reference and
 * gsm_number may be NULL or empty. *accepted is 1 for "OK ACCEPTED"; text (may be NULL)
 * receives the host's answer. */
int ecr_start_transaction(ecr_client* client, uint16_t type_code, int32_t amount, const char* reference,
                                  const char* gsm_number, int* accepted, char* text, size_t size);

/* The same START by the retry rule of docs/protocol.md: a lost reply is followed by a new
 * connection (every second while refused) and RECOVER TRANS, and the identical START goes again
 * only while the host does not know the reference; gives up after within_ms. reference must not
 * be empty. *recovered is 0 when the START's own reply came, else the RECOVER state that showed
 * the host has the sale (1, 2, 5; 3 or 4: it never ran). */
int ecr_start_sale(ecr_client* client, uint16_t type_code, int32_t amount, const char* reference,
                   const char* gsm_number, int within_ms, int* accepted, int* recovered, char* text, size_t size);

/* *finished is 1 with the 360-byte result block in block, 0 while there is no result. */
int ecr_poll_result(ecr_client* client, int* finished, uint8_t block[ECR_RESULT_BLOCK_SIZE]);

/* link: 1 running, 0 down, -1 FTDI device not opened; printer: 1, 0, -1 not tested yet;
 * loops grows while the link is alive. */
int ecr_query_link(ecr_client* client, int32_t* link, int32_t* printer, int32_t* loops);

/* *talking 1 while the pinpad is talking (a frame within 15 s), *frame_age the seconds since its
 * last frame (-1: none since the port opened), summary the host's one-line health summary,
 * NUL-terminated, cut to size - 1 characters. ECR_BAD_REPLY from a host without the message. */
int ecr_get_health(ecr_client* client, int32_t* talking, int32_t* frame_age, char* summary, size_t size);

/* *status: 0 stop started, 1 a stop is under way. */
int ecr_stop_link(ecr_client* client, uint8_t* status);
/* *status: 0 started, 1 a stop is under way, 2 the link runs already. */
int ecr_start_link(ecr_client* client, uint8_t* status);

/* The record stream of the last ticket; *length is its full size (at most 16000). */
int ecr_get_last_ticket(ecr_client* client, uint8_t* records, size_t size, size_t* length);

/* MESSAGE_RECOVER_TRANS states. */
enum ecr_recover_state {
    ECR_RECOVER_UNKNOWN = 0,    /* no transaction with that reference in the host's journal */
    ECR_RECOVER_WAITING = 1,    /* waiting for the pinpad */
    ECR_RECOVER_TAKEN = 2,      /* taken by the pinpad, no result yet */
    ECR_RECOVER_SUPERSEDED = 3, /* replaced before the pinpad took it, or dropped by its result */
    ECR_RECOVER_EXPIRED = 4,    /* no pinpad took it in time */
    ECR_RECOVER_RESULT = 5,     /* block holds the result; ticket, when non-empty, its ticket */
    ECR_RECOVER_LOST = 6,       /* the host's journal lost records of it: outcome unknown to the host */
    ECR_RECOVER_UNANSWERED = 7, /* taken, never answered, and never will be: outcome unknown to the host */
};

/* The journaled state of the newest transaction with the reference, as often as asked.
 * *count: how many the journal holds with it; *delivered: 1 when a poll already got the result.
 * block and the ticket (*ticket_length its full size) are filled for ECR_RECOVER_RESULT. */
int ecr_recover(ecr_client* client, const char* reference, int* state, int* count, int* delivered,
                uint8_t block[ECR_RESULT_BLOCK_SIZE], uint8_t* ticket, size_t ticket_size, size_t* ticket_length);

/* *status 0 with the block, 0xFF when the host could not read its file. */
int ecr_get_configuration(ecr_client* client, uint8_t* status, uint8_t block[ECR_CONFIG_BLOCK_SIZE]);
/* *status 0 written, 0xFE not written. */
int ecr_set_configuration(ecr_client* client, const uint8_t block[ECR_CONFIG_BLOCK_SIZE], uint8_t* status);

#ifdef __cplusplus
}
#endif

#endif
