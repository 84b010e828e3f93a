-- The benchmark's data set. bench/run.sh replaces the row counts @CUSTOMERS@, @ORDERS@, @BLOBS@
-- and @WIDE@ by the numbers for the chosen scale; rows come from the sequence engine's
-- seq_1_to_N tables in one INSERT ... SELECT per table.
SET NAMES utf8mb4;
SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION,NO_UNSIGNED_SUBTRACTION';
SET SESSION time_zone = '+00:00';
DROP DATABASE IF EXISTS benchdb;
CREATE DATABASE benchdb DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE benchdb;

-- Names with quotes, backslashes and text outside ASCII; DATE, DECIMAL and nullable columns.
CREATE TABLE customers (
    id INT UNSIGNED NOT NULL PRIMARY KEY,
    first_name VARCHAR(60) NOT NULL,
    last_name VARCHAR(80) NOT NULL,
    email VARCHAR(120) NULL,
    birth_date DATE NULL,
    balance DECIMAL(12, 2) NOT NULL,
    credit_limit DECIMAL(10, 0) NULL,
    city VARCHAR(60) NULL,
    note VARCHAR(255) NULL,
    KEY by_last_name (last_name)
) ENGINE = InnoDB;

INSERT INTO customers
SELECT seq,
       ELT(1 + seq % 10, 'Anne', 'O''Brien', 'Zoë', 'José', 'Łukasz', 'Ærøskøbing', '渡辺',
           'D\\Arcy', 'Nguyễn', 'Anne-Marie "Nan"'),
       CONCAT(ELT(1 + seq % 7, 'Smith', 'O''Neill', 'Müller', 'Back\\slash', 'Δημήτριος',
                  'Иванова', 'Dupont'), ' ', seq % 997),
       IF(seq % 11 = 0, NULL, CONCAT('user', seq, '@example.', ELT(1 + seq % 3, 'com', 'org',
                                                                    'co.uk'))),
       IF(seq % 13 = 0, NULL, DATE('1940-01-01') + INTERVAL (seq * 7919) % 25000 DAY),
       ((seq * 104729) % 20000000) / 100 - 50000,
       IF(seq % 5 = 0, NULL, (seq % 50) * 1000),
       ELT(1 + seq % 6, 'Zürich', 'São Paulo', 'Kraków', 'Reykjavík', 'New York', '東京'),
       IF(seq % 4 = 0, NULL,
          CONCAT('Customer since ', 1990 + seq % 34, '; says "it''s fine", path C:\\temp\\',
                 seq % 100, ' – ok ✓ 😀'))
FROM seq_1_to_@CUSTOMERS@;

-- BIGINT keys, DATETIME, DOUBLE and multi-line TEXT.
CREATE TABLE orders (
    id BIGINT NOT NULL PRIMARY KEY,
    customer_id INT UNSIGNED NOT NULL,
    placed DATETIME NOT NULL,
    shipped DATETIME NULL,
    amount DOUBLE NOT NULL,
    weight DOUBLE NULL,
    status ENUM('new', 'paid', 'shipped', 'returned') NOT NULL,
    comment TEXT NULL,
    KEY by_customer (customer_id)
) ENGINE = InnoDB;

INSERT INTO orders
SELECT 9000000000000 + seq * 7,
       1 + (seq * 31) % @CUSTOMERS@,
       TIMESTAMP('2015-01-01 00:00:00') + INTERVAL (seq * 2654435761) % 283996800 SECOND,
       IF(seq % 9 = 0, NULL,
          TIMESTAMP('2015-01-01 00:00:00') + INTERVAL (seq * 2654435761) % 283996800 + 86400 * (1 + seq % 20) SECOND),
       RAND(seq) * 10000,
       IF(seq % 7 = 0, NULL, -RAND(seq + 1) * 1e-3),
       1 + seq % 4,
       IF(seq % 6 = 0, NULL,
          CONCAT('Order ', seq, ' notes:\nline two with a tab\there and a quote '' inside\n',
                 'line three \\ backslash and "double quotes"',
                 IF(seq % 3 = 0, '\r\nwindows line end, ünïcödé', '')))
FROM seq_1_to_@ORDERS@;

-- Arbitrary bytes, every value 0 to 255 included, of varying length; some NULL or empty.
CREATE TABLE attachments (
    id INT NOT NULL PRIMARY KEY,
    name VARCHAR(100) NOT NULL,
    content MEDIUMBLOB NULL,
    digest BINARY(16) NOT NULL
) ENGINE = InnoDB;

INSERT INTO attachments
SELECT seq,
       CONCAT('file-', seq, '.bin'),
       CASE
           WHEN seq % 50 = 0 THEN NULL
           WHEN seq % 51 = 0 THEN ''
           ELSE CONCAT(RANDOM_BYTES(1 + seq % 1000),
                       IF(seq % 2 = 0, RANDOM_BYTES(1024), ''),
                       IF(seq % 4 = 0, RANDOM_BYTES(1024), ''))
       END,
       RANDOM_BYTES(16)
FROM seq_1_to_@BLOBS@;

-- About twenty columns of mixed kinds. FLOAT values have at most six significant digits: the
-- server's text for a FLOAT carries no more, so other values change in any text dump.
CREATE TABLE wide (
    id INT NOT NULL PRIMARY KEY,
    c_tiny TINYINT NOT NULL,
    c_small SMALLINT UNSIGNED NULL,
    c_medium MEDIUMINT NOT NULL,
    c_big BIGINT UNSIGNED NOT NULL,
    c_float FLOAT NULL,
    c_double DOUBLE NOT NULL,
    c_dec DECIMAL(20, 6) NOT NULL,
    c_char CHAR(8) NOT NULL,
    c_varchar VARCHAR(40) NULL,
    c_text TEXT NULL,
    c_date DATE NOT NULL,
    c_time TIME NULL,
    c_datetime DATETIME(3) NOT NULL,
    c_timestamp TIMESTAMP NULL DEFAULT NULL,
    c_year YEAR NULL,
    c_enum ENUM('red', 'green', 'blue') NOT NULL,
    c_set SET('a', 'b', 'c', 'd') NOT NULL,
    c_bit BIT(10) NOT NULL,
    c_binary VARBINARY(12) NULL,
    c_bool BOOLEAN NOT NULL
) ENGINE = InnoDB;

INSERT INTO wide
SELECT seq,
       seq % 256 - 128,
       IF(seq % 8 = 0, NULL, seq % 65536),
       seq % 16777216 - 8388608,
       (seq * 1000003) | 0x8000000000000000,
       IF(seq % 10 = 0, NULL, (seq % 100000) / 100 - 500),
       seq * 3.14159265358979,
       seq * 1.000001 - 123456.654321,
       LPAD(HEX(seq), 8, '0'),
       IF(seq % 5 = 0, NULL, CONCAT('value ', seq, ' ¿qué? \'q\' \\ ', seq % 17)),
       IF(seq % 3 = 0, NULL, REPEAT(CONCAT('txt', seq % 10, ' '), 1 + seq % 12)),
       DATE('2000-01-01') + INTERVAL seq % 9000 DAY,
       IF(seq % 6 = 0, NULL, SEC_TO_TIME(seq % 86400 - 43200)),
       TIMESTAMP('2020-02-29 12:00:00.000') + INTERVAL seq * 1001000 MICROSECOND,
       IF(seq % 4 = 0, NULL, FROM_UNIXTIME(1000000000 + seq * 97)),
       IF(seq % 7 = 0, NULL, 1901 + seq % 255),
       1 + seq % 3,
       seq % 16,
       seq % 1024,
       IF(seq % 9 = 0, NULL, UNHEX(LPAD(HEX(seq * 2654435761), 12, '0'))),
       seq % 2
FROM seq_1_to_@WIDE@;
