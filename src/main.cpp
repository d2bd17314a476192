// varnoke-s3: start-up entry point.
#include "service/start.h"

int main() { return varnoke::service::runService(); }
