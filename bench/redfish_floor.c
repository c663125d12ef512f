/* bench/redfish_floor.c: the floor of bench/run's Redfish rows, curl's own
 * library doing the exchanges of `ILO_API=redfish torvane -a get_boot_order`
 * on one easy handle, so on one connection with one TLS handshake:
 *
 *   GET    /redfish/v1/
 *   POST   /redfish/v1/SessionService/Sessions  (X-Auth-Token and Location kept)
 *   GET    /redfish/v1/Systems
 *   GET    /redfish/v1/Systems/1
 *   GET    /redfish/v1/Systems/1/BootOptions?$expand=.($levels=1)
 *   DELETE the session's Location
 *
 * The answers go to standard output, as the curl tool writes them. The curl
 * tool cannot be this floor: it reads its whole command line and --config
 * (a pipe too, to its end) before its first transfer, so no answer can feed
 * a later request of the same process.
 *
 * Usage: redfish_floor LOGIN_BODY_FILE, with ILO_URL and ILO_CA_FILE in the
 * environment. The login body (which holds the password) is read from a file,
 * as the curl rows read theirs. Written in C, as the curl tool is: nothing
 * loaded that curl does not load.
 */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static CURL* easy;
static char error_text[CURL_ERROR_SIZE];

static void fail(const char* what, const char* detail) {
    fprintf(stderr, "redfish_floor: %s%s%s\n", what, detail[0] ? ": " : "", detail);
    exit(1);
}

/* One exchange on the shared handle: METHOD of URL with BODY (NULL: none). */
static void exchange(const char* method, const char* url, const char* body, struct curl_slist* headers) {
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, strcmp(method, "DELETE") == 0 ? "DELETE" : NULL);
    error_text[0] = '\0';
    if (curl_easy_perform(easy) != CURLE_OK) fail(url, error_text);
}

/* The value of the last answer's header NAME, copied to TO (SIZE bytes). */
static void header_value(const char* name, char* to, size_t size) {
    struct curl_header* header = NULL;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header->value[0])
        fail("no header in the login's answer", name);
    if (strlen(header->value) >= size) fail("header too long", name);
    strcpy(to, header->value);
}

static char* read_file(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) fail("cannot open", path);
    static char text[4096];
    const size_t length = fread(text, 1, sizeof text - 1, file);
    if (ferror(file) || !feof(file)) fail("cannot read all of", path);
    fclose(file);
    text[length] = '\0';
    return text;
}

int main(int argc, char** argv) {
    const char* base = getenv("ILO_URL");
    const char* ca_file = getenv("ILO_CA_FILE");
    if (argc != 2 || !base || !ca_file) fail("usage: redfish_floor LOGIN_BODY_FILE, with ILO_URL and ILO_CA_FILE", "");
    const char* login = read_file(argv[1]);

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || !(easy = curl_easy_init())) fail("no libcurl", "");
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);

    char url[1024], token[512], location[512];
    struct curl_slist* json = curl_slist_append(NULL, "Content-Type: application/json");
    snprintf(url, sizeof url, "%s/redfish/v1/", base);
    exchange("GET", url, NULL, NULL);
    snprintf(url, sizeof url, "%s/redfish/v1/SessionService/Sessions", base);
    exchange("POST", url, login, json);

    strcpy(token, "X-Auth-Token: ");
    header_value("X-Auth-Token", token + strlen(token), sizeof token - strlen(token));
    header_value("Location", location, sizeof location);
    struct curl_slist* session = curl_slist_append(NULL, token);
    static const char* const paths[] = {"/redfish/v1/Systems", "/redfish/v1/Systems/1",
                                        "/redfish/v1/Systems/1/BootOptions?$expand=.($levels=1)"};
    for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
        snprintf(url, sizeof url, "%s%s", base, paths[i]);
        exchange("GET", url, NULL, session);
    }
    /* A path, or the whole URL. */
    snprintf(url, sizeof url, "%s%s", location[0] == '/' ? base : "", location);
    exchange("DELETE", url, NULL, session);

    curl_slist_free_all(session);
    curl_slist_free_all(json);
    curl_easy_cleanup(easy);
    curl_global_cleanup();
    return 0;
}
