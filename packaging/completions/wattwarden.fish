# fish completion for wattwarden(1)

# The options that go with `option` on one command line: a command takes only
# the switches that change it (--json: --power, --live, --dump, --history;
# --eco and --match: --menu-dump and the application; --match-actuator: those
# and --dump; --no-history: the application and --menu-dump; --since,
# --summary, --csv, --plot and --history-file: --history; --dark: --plot), a
# switch only what it changes.
function __wattwarden_joins --argument-names option
    switch $option
        case --power --live
            echo --json
        case --dump
            printf '%s\n' --json --match-actuator
        case --menu-dump
            printf '%s\n' --eco --match --match-actuator --no-history
        case --json
            printf '%s\n' --power --live --dump --match-actuator --history --since --summary --history-file
        case --history
            printf '%s\n' --since --summary --json --csv --plot --dark --history-file
        case --since
            printf '%s\n' --history --summary --json --csv --plot --dark --history-file
        case --plot
            printf '%s\n' --history --since --dark --history-file
        case --dark
            printf '%s\n' --history --since --plot --history-file
        case --summary
            printf '%s\n' --history --since --json --csv --history-file
        case --csv
            printf '%s\n' --history --since --summary --history-file
        case --history-file
            printf '%s\n' --history --since --summary --json --csv --plot --dark
        case --eco
            printf '%s\n' --match --headless --menu-dump --match-actuator --no-history
        case --match
            printf '%s\n' --eco --headless --menu-dump --match-actuator --no-history
        case --headless
            printf '%s\n' --eco --match --match-actuator --no-history
        case --match-actuator
            printf '%s\n' --eco --match --headless --menu-dump --dump --json --no-history
        case --no-history
            printf '%s\n' --eco --match --headless --menu-dump --match-actuator
    end
end

# Whether `candidate` may still be offered: it is not on the line yet and
# goes with every option that is. Other words are ignored, as wattwarden
# ignores them.
function __wattwarden_fits --argument-names candidate
    set -l options --power --live --calibrate --menu-dump --dump --throttle-pid \
        --restore-pid --restore-all --cpu-budget --charger-watts --never-slow \
        --allow-slow --help --version --eco --match --headless --json --match-actuator \
        --history --since --summary --csv --plot --dark --no-history --history-file
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
            continue
        end
        contains -- $word $options; or continue
        contains -- $word --throttle-pid --restore-pid --cpu-budget --charger-watts --never-slow \
            --allow-slow --match-actuator --since --plot --history-file; and set skip 1
        test "$word" = "$candidate"; and return 1
        contains -- $candidate (__wattwarden_joins $word); or return 1
    end
    return 0
end

# The user's processes, with their names: those whose /proc directory the
# user owns, which is what wattwarden counts as "your processes".
function __wattwarden_pids
    for dir in (string match -r '^/proc/[0-9]+$' /proc/*)
        test -O $dir; or continue
        # fish reports a failed redirection whatever stderr is: look first.
        set -l name
        test -r $dir/comm; and read name <$dir/comm
        printf '%s\t%s\n' (string replace /proc/ '' $dir) "$name"
    end
end

complete -c wattwarden -f

complete -c wattwarden -n '__wattwarden_fits --power' -l power -d 'Print one battery and charger report'
complete -c wattwarden -n '__wattwarden_fits --live' -l live -d 'Print 20 s of CPU, GPU and battery power'
complete -c wattwarden -n '__wattwarden_fits --calibrate' -l calibrate -d "Measure the display's power draw"
complete -c wattwarden -n '__wattwarden_fits --menu-dump' -l menu-dump -d 'Print the tray menu as text'
complete -c wattwarden -n '__wattwarden_fits --dump' -l dump -d 'List the processes Eco Mode would slow down'
complete -c wattwarden -n '__wattwarden_fits --throttle-pid' -l throttle-pid -x -d 'Move a process into the background band'
complete -c wattwarden -n '__wattwarden_fits --restore-pid' -l restore-pid -x -d 'Take a process out of the background band'
complete -c wattwarden -n '__wattwarden_fits --restore-all' -l restore-all -d 'Take all your processes out of the band'
complete -c wattwarden -n '__wattwarden_fits --cpu-budget' -l cpu-budget -x -d 'CPU budget per background application (1-100 %)'
complete -c wattwarden -n '__wattwarden_fits --charger-watts' -l charger-watts -x -d "The charger's rating (5-240 W, or reported)"
complete -c wattwarden -n '__wattwarden_fits --never-slow' -l never-slow -d 'Never slow an application (alone: list)'
complete -c wattwarden -n '__wattwarden_fits --allow-slow' -l allow-slow -x -d 'Remove the rule for an application'
complete -c wattwarden -n '__wattwarden_fits --help' -l help -d 'Print the usage text'
complete -c wattwarden -n '__wattwarden_fits --version' -l version -d 'Print the version'
complete -c wattwarden -n '__wattwarden_fits --eco' -l eco -d 'Eco Mode on for this run'
complete -c wattwarden -n '__wattwarden_fits --match' -l match -d 'Match Charger on for this run'
complete -c wattwarden -n '__wattwarden_fits --headless' -l headless -d 'Run without a tray icon'
complete -c wattwarden -n '__wattwarden_fits --json' -l json -d 'Print --power, --live, --dump or --history as JSON'
complete -c wattwarden -n '__wattwarden_fits --match-actuator' -l match-actuator -x -d 'How Match Charger slows processes, for this run'
complete -c wattwarden -n '__wattwarden_fits --history' -l history -d 'Print the recorded power history'
complete -c wattwarden -n '__wattwarden_fits --since' -l since -x -d 'How far back --history goes'
complete -c wattwarden -n '__wattwarden_fits --summary' -l summary -d 'Print --history as one line per hour'
complete -c wattwarden -n '__wattwarden_fits --csv' -l csv -d 'Print --history as CSV'
complete -c wattwarden -n '__wattwarden_fits --plot' -l plot -r -F -d 'Draw --history as a chart (.png or .svg)'
complete -c wattwarden -n '__wattwarden_fits --dark' -l dark -d 'Draw the --plot chart in the dark palette'
complete -c wattwarden -n '__wattwarden_fits --no-history' -l no-history -d 'Record no power history in this run'
complete -c wattwarden -n '__wattwarden_fits --history-file' -l history-file -r -F -d 'The history file --history reads'

# The options' values. A budget is a number to type: nothing is offered.
complete -c wattwarden -n '__fish_prev_arg_in --throttle-pid --restore-pid' -x -a '(__wattwarden_pids)'
complete -c wattwarden -n '__fish_prev_arg_in --charger-watts' -x -a reported -d 'As the machine reports it'
complete -c wattwarden -n '__fish_prev_arg_in --match-actuator' -x -a phases -d 'In the band for part of each cycle'
complete -c wattwarden -n '__fish_prev_arg_in --match-actuator' -x -a quota -d 'Held in the band under a CPU quota'
complete -c wattwarden -n '__fish_prev_arg_in --since' -x -a '1h 6h 1d 7d' -d 'How far back'
