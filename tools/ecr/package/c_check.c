/* The C API header must stay plain C. */
#include "ecr_client_c.h"

int ecr_c_header_check(void);
int ecr_c_header_check(void) { return ECR_OK; }
