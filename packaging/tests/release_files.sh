# The file lists of the release files, shared by packaging/check-release.sh and
# packaging/check-aarch64.sh (sourced).

# expected_tarball NAME: the entries of NAME.tar.gz.
expected_tarball() {
    printf '%s\n' "$1/" "$1/LICENSE" "$1/README.md" "$1/brindle" "$1/brindle-plan" "$1/completion/" \
        "$1/completion/_brindle" "$1/completion/brindle.bash" "$1/completion/brindle.fish" \
        "$1/examples/" "$1/examples/site.yaml" "$1/man/" "$1/man/brindle-plan.1" "$1/man/brindle.1" "$1/systemd/" \
        "$1/systemd/brindle-backup.service" "$1/systemd/brindle-backup.timer" "$1/systemd/brindle.conf"
}

# The RPM's files, as rpm -qpl lists them.
expected_rpm="/usr/bin/brindle
/usr/bin/brindle-plan
/usr/lib/systemd/system/brindle-backup.service
/usr/lib/systemd/system/brindle-backup.timer
/usr/lib/tmpfiles.d/brindle.conf
/usr/share/bash-completion/completions/brindle
/usr/share/doc/brindle
/usr/share/doc/brindle/README.md
/usr/share/doc/brindle/examples
/usr/share/doc/brindle/examples/site.yaml
/usr/share/fish/vendor_completions.d/brindle.fish
/usr/share/licenses/brindle
/usr/share/licenses/brindle/LICENSE
/usr/share/man/man1/brindle-plan.1.gz
/usr/share/man/man1/brindle.1.gz
/usr/share/zsh/site-functions/_brindle"
