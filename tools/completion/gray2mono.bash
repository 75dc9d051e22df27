# bash completion for gray2mono; installed as
# share/bash-completion/completions/gray2mono. Candidates are read one per
# line, so that file names with spaces stay whole.
_gray2mono() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        -f|--format)
            mapfile -t COMPREPLY < <(compgen -W 'pbm png tiff pdf' -- "$cur")
            return ;;
        --compression)
            mapfile -t COMPREPLY < <(compgen -W 'g4 lzw none jbig2' -- "$cur")
            return ;;
        -m|--region-mode)
            mapfile -t COMPREPLY < <(compgen -W '-1 0 1' -- "$cur")
            return ;;
        -o|--output-dir)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --dpi|-d|--density|--rect|--pages|-j|--jobs|--max-pixels|--max-memory|--name|--shard|--mrc-dpi|--mrc-quality)
            return ;;
    esac
    if [[ "$cur" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-h --help --version -o --output-dir --name --follow-links -f --format
            --compression --mrc --mrc-dpi --mrc-quality --dpi -d --density -m --region-mode --clean --flatten --deskew
            --borders --rect --pages --page-count --stats
            -j --jobs --skip-existing --shard -q --quiet --ignore-orientation
            --max-pixels --max-memory' -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _gray2mono gray2mono
