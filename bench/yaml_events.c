/* The reference for loading: libyaml parsing a whole file to events, nothing kept. */
#include <stdio.h>
#include <yaml.h>

/* Exits with 2 for wrong usage, 1 when the file cannot be opened or parsed, and 0 after printing
   the count. */
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return 1;
    yaml_parser_set_input_file(&parser, f);
    unsigned long events = 0;
    int done = 0;
    while (!done) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            /* libyaml counts lines from 0, hence the + 1. The message is printed before the
               delete, which clears the parser's fields. */
            fprintf(stderr, "%s: line %lu: %s\n", argv[1], (unsigned long)parser.problem_mark.line + 1,
                    parser.problem ? parser.problem : "parse error");
            yaml_parser_delete(&parser);
            fclose(f);
            return 1;
        }
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
        /* The stream's start and end count too, so an empty file gives 2 events. */
        ++events;
    }
    yaml_parser_delete(&parser);
    fclose(f);
    printf("%lu events\n", events);
    return 0;
}
