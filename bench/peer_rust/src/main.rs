// SPDX-License-Identifier: MIT
// Rust's csv crate building the same table as Tabrel::parseFromFile: every
// row a vector of its fields' bytes (no UTF-8 check, as tabrel keeps bytes).
//   peer_rust FILE REPS
use std::time::Instant;

fn load(path: &str) -> Vec<Vec<Vec<u8>>> {
    let mut reader = csv::ReaderBuilder::new()
        .has_headers(false)
        .flexible(true)
        .buffer_capacity(1 << 20)
        .from_path(path)
        .expect("open");
    let mut table = Vec::new();
    let mut record = csv::ByteRecord::new();
    while reader.read_byte_record(&mut record).expect("read") {
        table.push(record.iter().map(|f| f.to_vec()).collect::<Vec<Vec<u8>>>());
    }
    table
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 3 {
        eprintln!("usage: peer_rust FILE REPS");
        std::process::exit(2);
    }
    let repetitions: usize = args[2].parse().expect("REPS");
    let (mut rows, mut fields, mut best) = (0, 0, f64::MAX);
    for _ in 0..repetitions {
        // Building and dropping the table are timed, counting it is not.
        let start = Instant::now();
        let table = load(&args[1]);
        let built = start.elapsed();
        rows = table.len();
        fields = table.iter().map(|r| r.len()).sum();
        let counted = Instant::now();
        drop(table);
        best = best.min((built + counted.elapsed()).as_secs_f64());
    }
    println!("rows={} fields={} seconds={:.6}", rows, fields, best);
}
