/* A sale from a C cash register: start it, poll until the pinpad's result is there, then
 * fetch the ticket and print its text lines.
 *
 *     cc sale.c $(pkg-config --cflags --libs termbridge-ecr-c) -o ecr_sale_c
 *     ecr_sale_c [HOST [PORT [AMOUNT [REFERENCE [CA CERT KEY]]]]]
 * With CA, CERT and KEY: TLS to the host's TLS port, with this cash register's certificate. */

#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <termbridge/ecr_client_c.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int32_t int32_at(const uint8_t* bytes) {
    return (int32_t)((uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
                     ((uint32_t)bytes[3] << 24));
}

static void print_ticket(const uint8_t* records, size_t length) {
    size_t position = 0;
    while (position + 2 <= length) {
        const uint8_t tag = records[position];
        const size_t n = records[position + 1];
        char line[256];
        if (position + 2 + n > length) break;
        memcpy(line, records + position + 2, n);
        line[n] = '\0';
        if (tag == 1 || tag == 2) printf("  %s\n", line);
        position += 2 + n;
    }
}

static int fail(ecr_client* client, const char* what, int status) {
    fprintf(stderr, "%s: %s\n", what, ecr_status_text(status));
    ecr_client_free(client);
    return 1;
}

int main(int argc, char** argv) {
    const char* host = argc > 1 ? argv[1] : "127.0.0.1";
    const uint16_t port = (uint16_t)(argc > 2 ? atoi(argv[2]) : ECR_DEFAULT_PORT);
    const int32_t amount = argc > 3 ? atoi(argv[3]) : 1250;
    const char* reference = argc > 4 ? argv[4] : "C-1";
    static uint8_t block[ECR_RESULT_BLOCK_SIZE];
    static uint8_t records[ECR_MAX_TICKET_SIZE];
    static uint8_t before[ECR_MAX_TICKET_SIZE];
    const struct timespec half_second = {0, 500000000L};
    const struct timespec fifth_second = {0, 200000000L};
    char text[128];
    int accepted = 0, finished = 0, polls = 0, status;
    size_t length = 0, before_length = 0;

    ecr_client* client = ecr_client_new(10000);
    if (client == NULL) return 1;
    status = argc > 7 ? ecr_use_tls(client, argv[5], argv[6], argv[7]) : ECR_OK;
    if (status == ECR_OK) status = ecr_connect(client, host, port);
    if (status != ECR_OK) {
        fprintf(stderr, "%s\n", ecr_tls_error(client));
        return fail(client, "connect", status);
    }

    /* The pinpad sends the ticket just after the result: the one there now is the last sale's. */
    status = ecr_get_last_ticket(client, before, sizeof before, &before_length);
    if (status != ECR_OK) return fail(client, "ticket", status);

    status = ecr_start_transaction(client, 0x8810, amount, reference, NULL, &accepted, text, sizeof text);
    if (status != ECR_OK) return fail(client, "start", status);
    printf("start: %s\n", text);
    if (!accepted) {
        fprintf(stderr, "the host refused the transaction\n");
        ecr_client_free(client);
        return 1;
    }

    for (;;) {
        status = ecr_poll_result(client, &finished, block);
        if (status != ECR_OK) return fail(client, "poll", status);
        if (finished) break;
        if (++polls > 120) return fail(client, "no result within 60 s", ECR_TIMEOUT);
        nanosleep(&half_second, NULL);
    }
    printf("result: signature %.5s amount %d reference %.245s\n", (const char*)block, (int)int32_at(block + 12),
           (const char*)block + 114);
    if (int32_at(block + 12) != amount) return fail(client, "result", ECR_BAD_REPLY);

    for (polls = 0; polls < 25; ++polls) {
        status = ecr_get_last_ticket(client, records, sizeof records, &length);
        if (status != ECR_OK) return fail(client, "ticket", status);
        if (length != before_length || memcmp(records, before, length) != 0) break;
        nanosleep(&fifth_second, NULL);
    }
    printf("ticket: %u bytes\n", (unsigned)length);
    print_ticket(records, length);
    ecr_client_free(client);
    return length > 0 ? 0 : 1;
}
