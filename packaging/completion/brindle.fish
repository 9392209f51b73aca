# fish completion for brindle: its flags with one or two hyphens, YAML documents and
# directories after -config (also -config=FILE), true or false after a boolean flag's "=".

# YAML documents and directories below what has been typed (the part after "=" when the
# flag and its value are one word).
function __brindle_documents
    set -l path (commandline -ct | string replace -r -- '^--?config=' '')
    complete -C "__fish_command_without_completions $path" | string match -r -- '^[^\t]*(?:\.ya?ml|/)(?:\t.*)?$'
end

# The flag parser takes "-apply=false": offer both values to such a word.
function __brindle_bool_values
    set -l token (commandline -ct)
    string match -qr -- '^--?(backup|apply|compare)=' $token; or return
    set -l flag (string replace -r -- '=.*' '' $token)
    printf '%s\n' $flag=true $flag=false
end

complete -c brindle -f
complete -c brindle -o config -l config -x -a '(__brindle_documents)'
complete -c brindle -o config -l config -x -d 'Document to read (default: HOSTNAME.yaml here)'
complete -c brindle -o backup -l backup -d "Record this host's state into YYYY-MM-DD-HOSTNAME.yaml"
complete -c brindle -o apply -l apply -d 'Create the directories and write the files of the document'
complete -c brindle -o compare -l compare -d 'Print a diff of each listed file against the document'
complete -c brindle -s h -o help -l help -d 'Print the usage text'
complete -c brindle -a '(__brindle_bool_values)'
