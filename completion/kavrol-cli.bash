# bash completion for kavrol-cli                           -*- shell-script -*-

# What the commands read: any video or sound file FFmpeg plays.
_kavrol_cli_media='avi|divx|xvid|mpg|mpeg|m1v|m2v|mpv|vob|ts|m2ts|mts|mp4|m4v|mov|qt|3gp|3g2|mkv|webm|wmv|asf|flv|swf|ogv|ogg|dv|mxf|nut|y4m|rm|rmvb|wav|mp3|mp2|mpa|m4a|aac|ac3|flac|wma|mka|opus'

# The compressors `kavrol-cli codecs` lists under HEADING, by the encoder in
# their parentheses, and "none".
_kavrol_cli_compressors()
{
    local heading=$1 program=$2
    "$program" codecs 2>/dev/null | awk -v heading="$heading" '
        /^[A-Za-z]/ { listing = ($0 ~ "^" heading) ; next }
        listing && /\(/ && !/^  \("none"/ {
            name = $0; sub(/.*\(/, "", name); sub(/\).*/, "", name); print name
        }'
    echo none
}

_kavrol_cli()
{
    local cur prev words cword
    _init_completion -s || return

    local commands='convert disc to-avi info codecs'
    local common='--progress= --quiet'

    local command='' i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            convert | disc | to-avi | info | codecs) command=${words[i]}; break ;;
        esac
    done

    if [[ $cur == --progress=* ]]; then
        COMPREPLY=($(compgen -W 'auto bar lines json' -- "${cur#--progress=}"))
        return
    fi

    case $prev in
        --progress)
            COMPREPLY=($(compgen -W 'auto bar lines json' -- "$cur"))
            return
            ;;
        --target)
            if [[ $command == disc ]]; then
                COMPREPLY=($(compgen -W 'dvd vcd svcd' -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'mpeg1 vcd mpeg2 svcd dvd' -- "$cur"))
            fi
            return
            ;;
        --video | --audio)
            local heading=Video
            [[ $prev == --audio ]] && heading=Audio
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_kavrol_cli_compressors "$heading" "${words[0]}")" -- "$cur"))
            return
            ;;
        --size)
            COMPREPLY=($(compgen -W 'dvd5 dvd9 cd74 cd80' -- "$cur"))
            return
            ;;
        --chapters | --audio-track)
            return
            ;;
        -o)
            case $command in
                convert) _filedir 'mpg|mpeg|mp2|m1v|m2v' ;;
                to-avi) _filedir avi ;;
                disc) _filedir 'iso|cue' ;;
                *) _filedir ;;
            esac
            return
            ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version --progress= --quiet' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    if [[ $cur == -* ]]; then
        local options
        case $command in
            convert) options='--target --pal --ntsc --keep-source --audio-track -o' ;;
            disc) options='--target --pal --ntsc --size --chapters -o' ;;
            to-avi) options='--divx --video --audio --audio-track -o' ;;
            info) options='--crlf' ;;
            codecs) options='' ;;
        esac
        COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    case $command in
        codecs) ;;
        *) _filedir "$_kavrol_cli_media" ;;
    esac
} &&
    complete -F _kavrol_cli kavrol-cli

# ex: filetype=sh
